// Phone numbers and lists of them as text: how a list of recipients is
// split and joined, and how a number is compared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::sandbox {

// The numbers of a list as bulk senders write them: split by ",", ";" or
// line breaks, each trimmed, empty ones left out.
std::vector<std::string> SplitRecipients(std::string_view text);
// The numbers joined by ",", as the store keeps and the job listings show them.
std::string JoinRecipients(const std::vector<std::string>& numbers);
// A number as filters compare it: without spaces, tabs, "-", "/" and brackets.
std::string NormalizedNumber(std::string_view number);

}  // namespace korvane::sandbox
