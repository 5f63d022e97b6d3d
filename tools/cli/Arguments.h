// Turns OPERATION and its NAME=VALUE words into the operation's row of the
// contract table and one argument value per parameter, in declaration order,
// ready for SendSoap::Invoke.
//
// VALUE rules: a string as given; an int in decimal; a string array gets one
// item per repeated NAME; a byte array takes the VALUE's bytes; a date is an
// XML Schema dateTime. Any VALUE may be read instead: @FILE from a file, @-
// from standard input (once per call), @@... is the literal text @...; text
// read for a non-byte parameter loses one trailing newline, bytes are taken
// exactly. Omitted: string "", array and bytes empty, date absent; an int has
// no default. Every violation is a UsageError.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/Invokable.h"
#include "service/http/Redaction.h"

namespace korvane::cli {

// Where @FILE and @- values are read from. Both throw UsageError when the
// source cannot be read.
struct ValueInput {
    std::function<std::string(const std::string& path)> readFile;
    std::function<std::string()> readStandardInput;
    // Whether a message about a bad value may quote it; false where values
    // come from a file that may hold passwords (a batch line).
    bool showValues = true;
};

// Files from the file system (regular files), @- from std::cin, each at
// most MaxValueFileSize.
ValueInput SystemValueInput();

// The operation of that exact wire name; UsageError listing the valid ones
// and, for a near miss, the name meant.
const korvane::OperationInfo& FindOperation(std::string_view name);

std::vector<korvane::Value> BuildArguments(const korvane::OperationInfo& op,
                                           std::span<const std::string> assignments,
                                           const ValueInput& input);

// Parameters whose value is a secret: the name holds "pass", case ignored.
using korvane::soap::IsPasswordLike;

}  // namespace korvane::cli
