// One line of a --batch file: a JSON object
//   {"operation": "SendText", "params": {"User": "...", "Recipient": ["...", "..."]}}
// turned into the operation's name and NAME=VALUE words as the command line
// would give them. A value is a string, an integer, or (for a str[]
// parameter) an array of strings; a value is always literal text, @FILE
// and @- forms are not read.
//
// A line is read as strictly as korvane-sandbox's API reads a body: a NUL
// (as a byte or as \u0000), a key given twice and a parameter name that is
// not a plain name are refused, so a line cannot mean something other than
// what it shows. Messages about a line say what is wrong and where, never
// a value from it: a line may hold a password.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/TransportOptions.h"
#include "tools/cli/Arguments.h"
#include "tools/cli/LocalFiles.h"

namespace korvane::cli {

// The longest line a batch may hold: a call whose text fills the gateway's
// 1 MiB request with characters JSON writes as \uXXXX escapes fits.
inline constexpr korvane::ByteSize MaxBatchLine{8u * 1024u * 1024u};

struct BatchCall {
    std::string operation;                 // in program text
    std::vector<std::string> assignments;  // ready for BuildArguments
};

// UsageError for a line that is not such an object.
BatchCall ParseBatchLine(std::string_view line);

// Whether a line holds nothing to do (empty or white space only).
bool IsBlankLine(std::string_view line) noexcept;

// What BuildArguments reads a batch line's values with: no file and no
// standard input, and errors that name the parameter but not its value.
ValueInput BatchValueInput();

// The lines of a --batch input, a regular file or standard input ("-"),
// one at a time and each at most MaxBatchLine long. Reads standard input
// through its descriptor, so std::cin is left alone.
class BatchReader {
  public:
    // UsageError when the file is not a regular file or cannot be opened.
    explicit BatchReader(const std::string& source);
    ~BatchReader();
    BatchReader(const BatchReader&) = delete;
    BatchReader& operator=(const BatchReader&) = delete;

    // The next line without its LF; nullopt at the end. A last line without
    // an LF counts. UsageError, naming the line's number, for a line longer
    // than MaxBatchLine or a read error.
    std::optional<std::string> Next();
    // The number (from 1) of the line Next returned last.
    long LineNumber() const noexcept { return lineNumber_; }

  private:
    bool Fill();  // false at the end of the input

    std::unique_ptr<RegularFile> file_;  // none for standard input
    int fd_ = -1;
    std::string buffer_;
    std::size_t start_ = 0;  // first byte of buffer_ not yet returned
    bool atEnd_ = false;
    long lineNumber_ = 0;
};

}  // namespace korvane::cli
