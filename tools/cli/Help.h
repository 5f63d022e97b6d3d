// The texts korvane-cli prints for --help, --version and --list.
#pragma once

#include <string>
#include <string_view>

namespace korvane::cli {

inline constexpr std::string_view ProgramName = "korvane-cli";

std::string HelpText();
std::string VersionText();
// One line per operation: "Name Param=type ...". `operation` empty: every
// operation in declaration order; otherwise that one (UsageError if unknown).
std::string ListText(std::string_view operation);

}  // namespace korvane::cli
