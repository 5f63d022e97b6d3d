/*
 * Builds an operation's argument list by walking its parameters in order and picking, by type, a
 * field of one shared set of samples.
 */
#include "tests/support/SampleValues.h"

namespace korvane::test {

korvane::Value SampleValues::Of(korvane::ParamType type) const {
    switch (type) {
        case korvane::ParamType::String:
            return text;
        case korvane::ParamType::Int:
            return number;
        case korvane::ParamType::StringArray:
            return list;
        case korvane::ParamType::ByteArray:
            return bytes;
        case korvane::ParamType::DateTime:
            return date;
    }
    // A type value that matches no case falls back to the text sample.
    return text;
}

std::vector<korvane::Value> SampleArgs(const korvane::OperationInfo& op, const SampleValues& values,
                                       bool namedTexts) {
    std::vector<korvane::Value> args;
    for (const korvane::ParamInfo& p : op.params) {
        if (namedTexts && p.type == korvane::ParamType::String) {
            // With text "x", a string parameter named "to" gets "tox"; other types keep their
            // plain sample.
            args.emplace_back(std::string(p.name) + values.text);
        } else {
            args.push_back(values.Of(p.type));
        }
    }
    return args;
}

}  // namespace korvane::test
