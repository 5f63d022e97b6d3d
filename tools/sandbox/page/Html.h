// Text for the sandbox's web pages.
#pragma once

#include <string>
#include <string_view>

namespace korvane::sandbox {

// & < > and both quotes as character references, for element text and
// attribute values alike; CR stays, an HTML parser reads it as a line end.
std::string EscapeHtml(std::string_view text);

}  // namespace korvane::sandbox
