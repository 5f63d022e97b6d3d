// "did you mean SendText?" for a name given with a small slip: the known
// name nearest to it by edit distance (insertions, deletions, substitutions
// and swaps of neighbours, letter case ignored), when it is near enough to
// be a slip rather than another word.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

// The nearest of `names` to `given`, or nullopt when none is near: at most
// one edit for a name of up to five letters, two up to eight, three beyond.
std::optional<std::string_view> NearestName(std::string_view given,
                                            const std::vector<std::string_view>& names);

// " (did you mean NAME?)" for the nearest name, "" when there is none.
std::string DidYouMean(std::string_view given, const std::vector<std::string_view>& names);

}  // namespace korvane::cli
