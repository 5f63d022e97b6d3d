#include "tools/cli/Batch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "service/text/Text.h"
#include "tools/cli/CommandLine.h"
#include "tools/common/JsonKeys.h"

namespace korvane::cli {
namespace {

using nlohmann::json;

// A name as a parameter or an operation has one: letters, digits and
// underscores, not starting with a digit. Only such a name is ever quoted
// in a message, and no "=" can smuggle a second assignment (Text=@FILE)
// into the NAME=VALUE word.
bool IsPlainName(std::string_view name) noexcept {
    if (name.empty() || name.size() > 64 || (name.front() >= '0' && name.front() <= '9')) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

std::string MemberName(const std::string& key) {
    return IsPlainName(key) ? "\"" + key + "\"" : std::string("with a name that is no plain name");
}

// "NAME=VALUE" whose VALUE BuildArguments takes literally: a leading @ is
// doubled, so @FILE is never read.
std::string LiteralAssignment(const std::string& name, const std::string& utf8Value) {
    std::string value = korvane::soap::Utf8ToLocal(utf8Value);
    if (value.starts_with('@')) value.insert(0, 1, '@');
    return name + "=" + value;
}

void AddValue(BatchCall& call, const std::string& name, const json& value) {
    if (value.is_string()) {
        call.assignments.push_back(LiteralAssignment(name, value.get<std::string>()));
    } else if (value.is_number_integer()) {
        call.assignments.push_back(name + "=" + value.dump());
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (!item.is_string()) {
                throw UsageError("params." + name + ": an array holds strings only");
            }
            call.assignments.push_back(LiteralAssignment(name, item.get<std::string>()));
        }
    } else {
        throw UsageError("params." + name +
                         ": a value is a string, an integer or an array of strings");
    }
}

// The line as a JSON value, refused where a parser would quietly pick one
// reading: a key given twice (the last would win) or a NUL in a string
// (text after it would be cut off further on). nlohmann's own messages
// quote the text they stopped at, so only the position is passed on.
json ParseStrictly(std::string_view line) {
    if (const auto nul = line.find('\0'); nul != std::string_view::npos) {
        throw UsageError("holds a NUL byte (at byte " + std::to_string(nul + 1) + ")");
    }
    tools::RepeatedKeys keys;
    std::optional<std::string> problem;
    const auto watch = [&](int, json::parse_event_t event, json& parsed) {
        if (problem) return true;
        const bool repeated = keys.Repeats(event, parsed);
        if (event == json::parse_event_t::key) {
            const std::string& key = parsed.get_ref<const std::string&>();
            if (key.find('\0') != std::string::npos) {
                problem = "holds a NUL (\\u0000) in a member's name";
            } else if (repeated) {
                problem = "gives the member " + MemberName(key) + " twice";
            }
        } else if (event == json::parse_event_t::value && parsed.is_string() &&
                   parsed.get_ref<const std::string&>().find('\0') != std::string::npos) {
            problem = "holds a NUL (\\u0000) in a value";
        }
        return true;
    };
    json value;
    try {
        value = json::parse(line, watch);
    } catch (const json::parse_error& e) {
        throw UsageError("not valid JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const json::exception&) {
        throw UsageError("not valid JSON (a number out of range)");
    }
    if (problem) throw UsageError(*problem);
    return value;
}

[[noreturn]] void LineError(long lineNumber, const std::string& what) {
    throw UsageError("line " + std::to_string(lineNumber) + ": " + what);
}

}  // namespace

bool IsBlankLine(std::string_view line) noexcept {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

BatchCall ParseBatchLine(std::string_view line) {
    const json object = ParseStrictly(line);
    if (!object.is_object()) throw UsageError("not a JSON object");
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != "operation" && it.key() != "params") {
            throw UsageError("unknown member " + MemberName(it.key()) +
                             " (a line holds operation and params)");
        }
    }
    const auto operation = object.find("operation");
    if (operation == object.end() || !operation->is_string() ||
        operation->get<std::string>().empty()) {
        throw UsageError("\"operation\" needs the operation's name");
    }
    if (!IsPlainName(operation->get<std::string>())) {
        throw UsageError("\"operation\" holds no operation's name (letters, digits and _)");
    }
    BatchCall call;
    call.operation = operation->get<std::string>();
    if (const auto params = object.find("params"); params != object.end()) {
        if (!params->is_object()) throw UsageError("\"params\" needs an object");
        for (auto it = params->begin(); it != params->end(); ++it) {
            if (!IsPlainName(it.key())) {
                throw UsageError("params: a parameter's name is letters, digits and _ only");
            }
            AddValue(call, it.key(), it.value());
        }
    }
    return call;
}

ValueInput BatchValueInput() {
    // ParseBatchLine doubles every leading @, so neither is ever asked for.
    const auto refuse = []() -> std::string {
        throw UsageError("a batch line's values are literal text; no file is read");
    };
    ValueInput input;
    input.readFile = [refuse](const std::string&) { return refuse(); };
    input.readStandardInput = refuse;
    input.showValues = false;
    return input;
}

BatchReader::BatchReader(const std::string& source) {
    if (source == "-") {
        fd_ = STDIN_FILENO;
    } else {
        file_ = std::make_unique<RegularFile>(source, "--batch");
        fd_ = file_->Fd();
    }
}

BatchReader::~BatchReader() = default;

bool BatchReader::Fill() {
    if (atEnd_) return false;
    // Keeps the unreturned rest only, so the buffer stays near one line.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    constexpr std::size_t chunk = 64 * 1024;
    const std::size_t used = buffer_.size();
    buffer_.resize(used + chunk);
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.data() + used, chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        buffer_.resize(used);
        LineError(lineNumber_ + 1,
                  std::string("cannot read the batch input: ") + std::strerror(error));
    }
    buffer_.resize(used + static_cast<std::size_t>(n));
    if (n == 0) atEnd_ = true;
    return n > 0;
}

std::optional<std::string> BatchReader::Next() {
    std::size_t searched = 0;  // bytes after start_ known to hold no LF
    for (;;) {
        if (const auto end = buffer_.find('\n', start_ + searched); end != std::string::npos) {
            std::string line = buffer_.substr(start_, end - start_);
            start_ = end + 1;
            ++lineNumber_;
            return line;
        }
        searched = buffer_.size() - start_;
        if (searched > MaxBatchLine.bytes) {
            LineError(lineNumber_ + 1, "longer than " +
                                           std::to_string(MaxBatchLine.bytes / (1024 * 1024)) +
                                           " MiB, the most a batch line may hold");
        }
        if (!Fill()) {
            if (start_ == buffer_.size()) return std::nullopt;
            std::string line = buffer_.substr(start_);
            start_ = buffer_.size();
            ++lineNumber_;
            return line;
        }
    }
}

}  // namespace korvane::cli
