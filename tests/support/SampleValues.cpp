/*
 * Picks a sample value by parameter type and builds an operation's argument list from such picks,
 * in parameter order.
 */
#include "tests/support/SampleValues.h"

namespace korvane::test {

soap::Value SampleValues::Of(soap::ParamType type) const {
    switch (type) {
        case soap::ParamType::String:
            return text;
        case soap::ParamType::Int:
            return number;
        case soap::ParamType::StringArray:
            return list;
        case soap::ParamType::ByteArray:
            return bytes;
        case soap::ParamType::DateTime:
            return date;
    }
    // Reached only when type matches none of the cases above.
    return text;
}

std::vector<soap::Value> SampleArgs(const soap::OperationInfo& op, const SampleValues& values,
                                    bool namedTexts) {
    std::vector<soap::Value> args;
    for (const soap::ParamInfo& p : op.params) {
        // Only strings are labelled: parameter "to" with text "x" gives "tox"; other types keep
        // their plain sample.
        if (namedTexts && p.type == soap::ParamType::String) {
            args.emplace_back(std::string(p.name) + values.text);
        } else {
            args.push_back(values.Of(p.type));
        }
    }
    return args;
}

}  // namespace korvane::test
