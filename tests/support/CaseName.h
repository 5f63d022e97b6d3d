// The name GoogleTest gives a case of a parameterised test: the `name`
// member of its parameter. Pass it as INSTANTIATE_TEST_SUITE_P's last argument.
#pragma once

#include <string>

namespace korvane::test {

inline constexpr auto CaseName = [](const auto& info) { return std::string(info.param.name); };

}  // namespace korvane::test
