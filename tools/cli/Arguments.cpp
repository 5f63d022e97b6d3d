/*
 * Turns the NAME=VALUE words for one operation into typed argument values, and looks that
 * operation up by name. BuildArguments first files each word's resolved text under its parameter's
 * position, then converts position by position, so the result follows the declaration order
 * whatever order the words came in. File and standard input access goes through the two functions
 * of ValueInput, which lets a caller swap or forbid them. Bad input surfaces as UsageError, and
 * the showValues flag is passed down to the converters so that their messages can leave the value
 * out.
 */
#include "tools/cli/Arguments.h"

#include <iostream>
#include <optional>

#include "korvane/SendSoap.h"
#include "service/text/Text.h"
#include "service/xsd/Lexical.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/LocalFiles.h"
#include "tools/cli/NearMiss.h"

namespace korvane::cli {
namespace {

std::string JoinParameterNames(const korvane::OperationInfo& op) {
    std::string names;
    for (const auto& p : op.params) {
        if (!names.empty()) names += ' ';
        names += p.name;
    }
    return names;
}

// A value inside a one-line message: control characters (a newline read
// from a file, say) are shown as escapes so the message stays one line.
std::string Quoted(std::string_view text) {
    return "'" + korvane::soap::EscapeControlChars(text) + "'";
}

// Takes off a single line ending: "a\n\n" becomes "a\n". CRLF is tested first because it also ends
// in LF; the other order would leave a stray CR behind.
void StripOneNewline(std::string& text) {
    if (text.ends_with("\r\n")) {
        text.resize(text.size() - 2);
    } else if (text.ends_with('\n')) {
        text.pop_back();
    }
}

// "NAME='VALUE'" for a message, or NAME alone where values stay unshown.
std::string Shown(std::string_view name, std::string_view text, bool showValues) {
    return showValues ? std::string(name) + "=" + Quoted(text) : std::string(name);
}

// A number that is well formed but too large gets its own message, so the user isn't told that
// 3000000000 is no integer.
std::int32_t ParseInt(std::string_view name, std::string_view text, bool showValues) {
    std::int32_t value = 0;
    const std::errc error = korvane::soap::ParseXsdInt(text, value);
    if (error == std::errc::result_out_of_range) {
        throw UsageError(Shown(name, text, showValues) + ": out of range for a 32-bit integer");
    }
    if (error != std::errc()) {
        throw UsageError(Shown(name, text, showValues) + ": not a decimal integer");
    }
    return value;
}

korvane::OptionalDateTime ParseDate(std::string_view name, const std::string& text,
                                    bool showValues) {
    // An empty value means no date, so a script can pass SendDate="$WHEN" as is.
    if (text.empty()) return std::nullopt;
    try {
        return korvane::TXSDateTime::Parse(text);
    } catch (const std::invalid_argument& e) {
        // The library's reason quotes the text.
        throw UsageError(Shown(name, text, showValues) +
                         ": not an XML Schema dateTime such as 2026-12-22T14:05:09+01:00" +
                         (showValues ? std::string(" (") + e.what() + ")" : std::string()));
    }
}

// What one VALUE stands for, with @FILE, @- and @@ resolved.
class ValueResolver {
  public:
    // Keeps a reference only, so the ValueInput must outlive the resolver.
    explicit ValueResolver(const ValueInput& input) : input_(input) {}

    std::string Resolve(const korvane::ParamInfo& param, std::string_view raw) {
        // Must come before the single @ test, or "@@home" would be taken for a file named "@home".
        // Dropping one @ gives the literal text "@home".
        if (raw.starts_with("@@")) return std::string(raw.substr(1));
        if (!raw.starts_with('@')) return std::string(raw);

        const std::string source(raw.substr(1));
        if (source.empty()) {
            throw UsageError(
                std::string(param.name) +
                "=@ needs a file name (@- reads standard input, @@ starts a literal @)");
        }
        std::string text;
        if (source == "-") {
            if (stdinTaken_) throw UsageError("standard input (@-) can be read for one value only");
            // Set before reading, so standard input counts as used even if the read throws.
            stdinTaken_ = true;
            text = input_.readStandardInput();
        } else {
            text = input_.readFile(source);
        }
        // Only text that was read gets here; values typed in place returned above and keep their
        // newlines. A date file holding just a newline becomes empty, which ParseDate takes as no
        // date.
        if (param.type != korvane::ParamType::ByteArray) StripOneNewline(text);
        return text;
    }

  private:
    const ValueInput& input_;
    // BuildArguments makes one resolver per call, so this limit spans all its parameters, not each
    // one separately.
    bool stdinTaken_ = false;
};

// Converts the texts collected for one parameter; an empty vector means it was omitted. For types
// other than StringArray just the first text is used, which loses nothing because BuildArguments
// has already refused a second one.
korvane::Value MakeValue(const korvane::ParamInfo& param, std::vector<std::string> given,
                         std::string_view operation, bool showValues) {
    using korvane::ParamType;
    switch (param.type) {
        case ParamType::String:
            return given.empty() ? std::string() : std::move(given.front());
        case ParamType::Int:
            if (given.empty()) {
                throw UsageError(std::string(operation) + " needs " + std::string(param.name) +
                                 "=INTEGER");
            }
            return ParseInt(param.name, given.front(), showValues);
        case ParamType::StringArray:
            return korvane::TStringDynArray(std::move(given));
        case ParamType::ByteArray:
            if (given.empty()) return korvane::TByteDynArray();
            return korvane::TByteDynArray(given.front().begin(), given.front().end());
        case ParamType::DateTime:
            if (given.empty()) return korvane::OptionalDateTime();
            return ParseDate(param.name, given.front(), showValues);
    }
    throw UsageError("parameter " + std::string(param.name) +
                     " has a type this program cannot fill");
}

}  // namespace

ValueInput SystemValueInput() {
    ValueInput input;
    input.readFile = [](const std::string& path) {
        // A pipe goes through @-, whose reading is the caller's to bound.
        return ReadWholeFile(path, MaxValueFileSize, "the file");
    };
    input.readStandardInput = [] {
        // Bounded as a file is: /dev/zero or an endless pipe ends here.
        std::string text;
        char chunk[64 * 1024];
        // The last read usually comes up short and fails, yet gcount still tells how many bytes
        // arrived. With 100000 bytes of input the reads give 65536, then 34464, then 0, which ends
        // the loop; testing the read alone would drop the 34464.
        while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
            text.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
            // Checked after each chunk, so text overshoots the limit by less than one chunk before
            // it is refused; input of exactly the limit passes.
            if (text.size() > MaxValueFileSize.bytes) {
                throw UsageError("standard input (@-) holds more than " +
                                 std::to_string(MaxValueFileSize.bytes / (1024 * 1024)) +
                                 " MiB, the most a value may");
            }
        }
        // A normal end of input sets eofbit and failbit but not badbit, so only a real read error
        // is reported here.
        if (std::cin.bad()) throw UsageError("cannot read standard input");
        return text;
    };
    return input;
}

const korvane::OperationInfo& FindOperation(std::string_view name) {
    const korvane::InterfaceInfo& contract = NS_send::SendSoapInfo();
    if (const auto* op = contract.FindOperation(name)) return *op;
    std::vector<std::string_view> names;
    for (const auto& op : contract.operations) names.push_back(op.name);
    throw UsageError("unknown operation " + Quoted(name) + DidYouMean(name, names) +
                     "; the operations are: " + contract.OperationNames(" "));
}

std::vector<korvane::Value> BuildArguments(const korvane::OperationInfo& op,
                                           std::span<const std::string> assignments,
                                           const ValueInput& input) {
    // One slot per parameter, at the same index as in op.params.
    std::vector<std::vector<std::string>> given(op.params.size());
    ValueResolver resolver(input);
    for (const std::string& assignment : assignments) {
        const auto eq = assignment.find('=');
        // The first '=' splits the word, so "Text=a=b" gives Text the value "a=b". An empty value
        // is allowed, an empty name is not.
        if (eq == std::string::npos || eq == 0) {
            throw UsageError(input.showValues ? "expected NAME=VALUE, got " + Quoted(assignment)
                                              : std::string("expected NAME=VALUE"));
        }
        const std::string_view name = std::string_view(assignment).substr(0, eq);
        std::size_t index = 0;
        while (index < op.params.size() && op.params[index].name != name) ++index;
        if (index == op.params.size()) {
            std::vector<std::string_view> names;
            for (const auto& p : op.params) names.push_back(p.name);
            throw UsageError("unknown parameter " + Quoted(name) + " of " + std::string(op.name) +
                             DidYouMean(name, names) +
                             "; its parameters are: " + JoinParameterNames(op));
        }
        const korvane::ParamInfo& param = op.params[index];
        // Tests whether a text was filed, not whether it is empty: after "Text=" the slot holds
        // one empty string, and a second Text is refused. Being ahead of Resolve, it also stops a
        // refused repeat from reading its file or standard input.
        if (!given[index].empty() && param.type != korvane::ParamType::StringArray) {
            throw UsageError(std::string(name) + " given more than once; only a " +
                             std::string(korvane::ParamTypeName(korvane::ParamType::StringArray)) +
                             " parameter takes several values");
        }
        given[index].push_back(
            resolver.Resolve(param, std::string_view(assignment).substr(eq + 1)));
    }

    std::vector<korvane::Value> values;
    values.reserve(op.params.size());
    for (std::size_t i = 0; i < op.params.size(); ++i) {
        // Omitted parameters are noticed only here, so a missing integer is reported after every
        // given value has been read.
        values.push_back(MakeValue(op.params[i], std::move(given[i]), op.name, input.showValues));
    }
    return values;
}

}  // namespace korvane::cli
