// Arguments for a call of any operation, made from one sample value per
// parameter type, for tests that walk the whole contract table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvane/Invokable.h"

namespace korvane::test {

struct SampleValues {
    std::string text;
    std::int32_t number = 0;
    soap::TStringDynArray list;
    soap::TByteDynArray bytes;
    soap::OptionalDateTime date;

    // The sample of this type.
    soap::Value Of(soap::ParamType type) const;
};

// One argument per parameter of op, in order, each the sample of its type.
// With namedTexts a string parameter gets its name followed by the text, so
// a server can tell the parameters apart.
std::vector<soap::Value> SampleArgs(const soap::OperationInfo& op, const SampleValues& values,
                                    bool namedTexts = false);

}  // namespace korvane::test
