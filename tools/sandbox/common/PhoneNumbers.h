// Phone numbers and lists of them as text: what a phone number is (one rule
// for recipients and for the inbox's numbers), how a list of recipients is
// split and joined, and how a number is compared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::sandbox {

// A longer text is no phone number, whatever it holds.
inline constexpr std::size_t MaxPhoneNumberLength = 32;
// The rule, for messages; it names MaxPhoneNumberLength.
inline constexpr std::string_view PhoneNumberRule =
    "digits, optionally a leading + and spaces, at most 32 characters";

// Digits with spaces, "-", "/" and brackets between them and optionally a
// leading "+"; at least one digit and at most MaxPhoneNumberLength characters.
bool IsPhoneNumber(std::string_view number);

// The numbers of a list as bulk senders write them: split by ",", ";" or
// line breaks, each trimmed, empty ones left out.
std::vector<std::string> SplitRecipients(std::string_view text);
// The numbers joined by ",", as the store keeps and the job listings show them.
std::string JoinRecipients(const std::vector<std::string>& numbers);
// A number as filters compare it: without spaces, tabs, "-", "/" and brackets.
std::string NormalizedNumber(std::string_view number);

}  // namespace korvane::sandbox
