// One line of a --batch file: a JSON object
//   {"operation": "SendText", "params": {"User": "...", "Recipient": ["...", "..."]}}
// turned into the operation's name and NAME=VALUE words as the command line
// would give them. A value is a string, an integer, or (for a str[]
// parameter) an array of strings; a value is always literal text, @FILE
// and @- forms are not read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

struct BatchCall {
    std::string operation;                 // in program text
    std::vector<std::string> assignments;  // ready for BuildArguments
};

// UsageError for a line that is not such an object.
BatchCall ParseBatchLine(std::string_view line);

// Whether a line holds nothing to do (empty or white space only).
bool IsBlankLine(std::string_view line) noexcept;

}  // namespace korvane::cli
