/*
 * Turns one line of JSON into the words a user would have typed: the line is parsed, its operation
 * name is checked, unexpected member names are refused, and the members of params become
 * NAME=VALUE words. Names and strings go from UTF-8 to program text on the way. UsageError reports
 * a line of the wrong shape; whether the operation and its parameters exist is not checked here.
 */
#include "tools/cli/Batch.h"

#include <nlohmann/json.hpp>

#include "service/text/Text.h"
#include "tools/cli/CommandLine.h"

namespace korvane::cli {
namespace {

// "NAME=VALUE" whose VALUE BuildArguments takes literally: a leading @ is
// doubled, so @FILE is never read.
std::string LiteralAssignment(const std::string& name, const std::string& utf8Value) {
    std::string value = soap::Utf8ToLocal(utf8Value);
    // "@home" becomes "@@home", which BuildArguments reads back as the text "@home".
    if (value.starts_with('@')) value.insert(0, 1, '@');
    return name + "=" + value;
}

void AddValue(BatchCall& call, const std::string& name, const nlohmann::json& value) {
    if (value.is_string()) {
        call.assignments.push_back(LiteralAssignment(name, value.get<std::string>()));
    } else if (value.is_number_integer()) {
        // Signed and unsigned integers pass here as decimal digits; 1.5, true and null end in the
        // error below.
        call.assignments.push_back(name + "=" + value.dump());
    } else if (value.is_array()) {
        // One word per item, in order; an empty array adds none, so the parameter counts as
        // omitted.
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

}  // namespace

bool IsBlankLine(std::string_view line) noexcept {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

BatchCall ParseBatchLine(std::string_view line) {
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
        throw UsageError(std::string("not a JSON object: ") + e.what());
    }
    if (!object.is_object()) throw UsageError("not a JSON object");
    const auto operation = object.find("operation");
    if (operation == object.end() || !operation->is_string() ||
        operation->get<std::string>().empty()) {
        throw UsageError("\"operation\" needs the operation's name");
    }
    BatchCall call;
    call.operation = soap::Utf8ToLocal(operation->get<std::string>());
    // A misspelt member such as "param" is refused here instead of being dropped silently.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != "operation" && it.key() != "params") {
            throw UsageError("unknown member \"" + it.key() +
                             "\" (a line holds operation and params)");
        }
    }
    if (const auto params = object.find("params"); params != object.end()) {
        if (!params->is_object()) throw UsageError("\"params\" needs an object");
        for (auto it = params->begin(); it != params->end(); ++it) {
            AddValue(call, soap::Utf8ToLocal(it.key()), it.value());
        }
    }
    return call;
}

}  // namespace korvane::cli
