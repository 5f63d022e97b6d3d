// The one way a parameterised test names its cases: from the row, never from
// GoogleTest's dump of the parameter's bytes (which holds heap addresses and
// changes from one build to the next). CaseName takes the row's `name`
// member; CaseNameBy(f) takes f(row) for a row without one. Pass either as
// INSTANTIATE_TEST_SUITE_P's last argument. GoogleTest refuses a name that is
// empty, repeated or not made of letters, digits and "_".
#pragma once

#include <string>

namespace korvane::test {

template <typename NameOf>
constexpr auto CaseNameBy(NameOf nameOf) {
    return [nameOf](const auto& info) { return std::string(nameOf(info.param)); };
}

inline constexpr auto CaseName = CaseNameBy([](const auto& row) { return row.name; });

}  // namespace korvane::test
