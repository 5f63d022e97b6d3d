// Asks the person at the terminal for a user name and password when the
// server (401) or an HTTP proxy (407) demands them. Reads from the terminal
// on a file descriptor (standard input), writes the questions to a stream
// (standard error, so standard output keeps only the result). The password
// is read with echo off; the terminal's settings are put back however the
// read ends, an interrupt included. Call from the program's only thread:
// SIGINT and SIGTERM are held back from it while a question waits.
#pragma once

#include <optional>
#include <ostream>

#include "korvane/TransportOptions.h"

namespace korvane::cli {

// User name and password for `challenge`, or std::nullopt when the user
// cancels: an empty answer or end of input at either question, or SIGINT
// (Ctrl-C) or SIGTERM while a question waits; the terminal's echo is back
// on by the time it returns.
std::optional<korvane::Credentials> AskForCredentials(int terminalFd, std::ostream& out,
                                                      const korvane::AuthChallenge& challenge);

}  // namespace korvane::cli
