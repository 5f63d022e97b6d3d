#include "tools/cli/Arguments.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "korvane/SendSoap.h"
#include "service/text/Text.h"
#include "service/xsd/Lexical.h"
#include "tools/cli/CommandLine.h"

namespace korvane::cli {
namespace {

std::string JoinParameterNames(const soap::OperationInfo& op) {
    std::string names;
    for (const auto& p : op.params) {
        if (!names.empty()) names += ' ';
        names += p.name;
    }
    return names;
}

// A value inside a one-line message: control characters (a newline read
// from a file, say) are shown as escapes so the message stays one line.
std::string Quoted(std::string_view text) { return "'" + soap::EscapeControlChars(text) + "'"; }

void StripOneNewline(std::string& text) {
    if (text.ends_with("\r\n")) {
        text.resize(text.size() - 2);
    } else if (text.ends_with('\n')) {
        text.pop_back();
    }
}

std::int32_t ParseInt(std::string_view name, std::string_view text) {
    std::int32_t value = 0;
    const std::errc error = soap::ParseXsdInt(text, value);
    if (error == std::errc::result_out_of_range) {
        throw UsageError(std::string(name) + "=" + Quoted(text) +
                         ": out of range for a 32-bit integer");
    }
    if (error != std::errc()) {
        throw UsageError(std::string(name) + "=" + Quoted(text) + ": not a decimal integer");
    }
    return value;
}

soap::OptionalDateTime ParseDate(std::string_view name, const std::string& text) {
    // An empty value means no date, so a script can pass SendDate="$WHEN" as is.
    if (text.empty()) return std::nullopt;
    try {
        return soap::TXSDateTime::Parse(text);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string(name) + "=" + Quoted(text) +
                         ": not an XML Schema dateTime such as 2026-12-22T14:05:09+01:00 (" +
                         e.what() + ")");
    }
}

// What one VALUE stands for, with @FILE, @- and @@ resolved.
class ValueResolver {
  public:
    explicit ValueResolver(const ValueInput& input) : input_(input) {}

    std::string Resolve(const soap::ParamInfo& param, std::string_view raw) {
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
            stdinTaken_ = true;
            text = input_.readStandardInput();
        } else {
            text = input_.readFile(source);
        }
        if (param.type != soap::ParamType::ByteArray) StripOneNewline(text);
        return text;
    }

  private:
    const ValueInput& input_;
    bool stdinTaken_ = false;
};

soap::Value MakeValue(const soap::ParamInfo& param, std::vector<std::string> given,
                      std::string_view operation) {
    using soap::ParamType;
    switch (param.type) {
        case ParamType::String:
            return given.empty() ? std::string() : std::move(given.front());
        case ParamType::Int:
            if (given.empty()) {
                throw UsageError(std::string(operation) + " needs " + std::string(param.name) +
                                 "=INTEGER");
            }
            return ParseInt(param.name, given.front());
        case ParamType::StringArray:
            return soap::TStringDynArray(std::move(given));
        case ParamType::ByteArray:
            if (given.empty()) return soap::TByteDynArray();
            return soap::TByteDynArray(given.front().begin(), given.front().end());
        case ParamType::DateTime:
            if (given.empty()) return soap::OptionalDateTime();
            return ParseDate(param.name, given.front());
    }
    throw UsageError("parameter " + std::string(param.name) +
                     " has a type this program cannot fill");
}

}  // namespace

ValueInput SystemValueInput() {
    ValueInput input;
    input.readFile = [](const std::string& path) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            throw UsageError("cannot read " + Quoted(path) + ": it is a directory");
        }
        std::ifstream file(path, std::ios::binary);
        if (!file) throw UsageError("cannot read " + Quoted(path) + ": " + std::strerror(errno));
        std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad())
            throw UsageError("cannot read " + Quoted(path) + ": " + std::strerror(errno));
        return text;
    };
    input.readStandardInput = [] {
        std::string text{std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>()};
        if (std::cin.bad()) throw UsageError("cannot read standard input");
        return text;
    };
    return input;
}

const soap::OperationInfo& FindOperation(std::string_view name) {
    if (const auto* op = NS_send::SendSoapInfo().FindOperation(name)) return *op;
    throw UsageError("unknown operation " + Quoted(name) +
                     "; the operations are: " + NS_send::SendSoapInfo().OperationNames(" "));
}

std::vector<soap::Value> BuildArguments(const soap::OperationInfo& op,
                                        std::span<const std::string> assignments,
                                        const ValueInput& input) {
    std::vector<std::vector<std::string>> given(op.params.size());
    ValueResolver resolver(input);
    for (const std::string& assignment : assignments) {
        const auto eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw UsageError("expected NAME=VALUE, got " + Quoted(assignment));
        }
        const std::string_view name = std::string_view(assignment).substr(0, eq);
        std::size_t index = 0;
        while (index < op.params.size() && op.params[index].name != name) ++index;
        if (index == op.params.size()) {
            throw UsageError("unknown parameter " + Quoted(name) + " of " + std::string(op.name) +
                             "; its parameters are: " + JoinParameterNames(op));
        }
        const soap::ParamInfo& param = op.params[index];
        if (!given[index].empty() && param.type != soap::ParamType::StringArray) {
            throw UsageError(std::string(name) + " given more than once; only a " +
                             std::string(soap::ParamTypeName(soap::ParamType::StringArray)) +
                             " parameter takes several values");
        }
        given[index].push_back(
            resolver.Resolve(param, std::string_view(assignment).substr(eq + 1)));
    }

    std::vector<soap::Value> values;
    values.reserve(op.params.size());
    for (std::size_t i = 0; i < op.params.size(); ++i) {
        values.push_back(MakeValue(op.params[i], std::move(given[i]), op.name));
    }
    return values;
}

bool IsPasswordLike(std::string_view parameterName) noexcept {
    constexpr std::string_view needle = "pass";
    for (std::size_t i = 0; i + needle.size() <= parameterName.size(); ++i) {
        if (soap::EqualsNoCase(parameterName.substr(i, needle.size()), needle)) return true;
    }
    return false;
}

}  // namespace korvane::cli
