// Reading what a local file holds through its descriptor, bounded: the
// WSDL reader's local description and korvane-cli's files (password,
// @FILE, --batch, config) are read this way, so no input grows without end.
// Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace korvane::soap {

// Replaces `text` with what `fd` holds from its position to its end, or
// its first `most` bytes when it holds more (the caller that must tell a
// file over its cap asks for one byte beyond it). A read a signal
// interrupts is tried again. 0, or the errno of the read that failed (with
// `text` holding what came before it).
int ReadUpTo(int fd, std::size_t most, std::string& text);

}  // namespace korvane::soap
