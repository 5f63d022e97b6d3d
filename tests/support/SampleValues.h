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
    korvane::TStringDynArray list;
    korvane::TByteDynArray bytes;
    korvane::OptionalDateTime date;

    // The sample of this type.
    korvane::Value Of(korvane::ParamType type) const;
};

// One argument per parameter of op, in order, each the sample of its type.
// With namedTexts a string parameter gets its name followed by the text, so
// a server can tell the parameters apart.
std::vector<korvane::Value> SampleArgs(const korvane::OperationInfo& op, const SampleValues& values,
                                       bool namedTexts = false);

}  // namespace korvane::test
