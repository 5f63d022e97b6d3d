/*
 * Checks, splits, joins and normalises phone numbers as plain text, without looking at country or
 * length rules beyond a maximum size.
 */
#include "tools/sandbox/common/PhoneNumbers.h"

#include "service/xsd/Lexical.h"

namespace korvane::sandbox {

bool IsPhoneNumber(std::string_view number) {
    if (number.size() > MaxPhoneNumberLength) return false;
    bool digit = false;
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (!(c == ' ' || c == '-' || c == '/' || c == '(' || c == ')' ||
                     (c == '+' && i == 0))) {
            return false;
        }
    }
    // Punctuation alone, such as "()", and an empty text are no number.
    return digit;
}

std::vector<std::string> SplitRecipients(std::string_view text) {
    std::vector<std::string> numbers;
    std::size_t start = 0;
    // The last item ends at the text's size, which sets start one past it and ends the loop.
    // "1,,2" gives "1" and "2".
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(",;\r\n", start), text.size());
        const std::string_view item =
            korvane::soap::TrimWhiteSpace(text.substr(start, end - start));
        if (!item.empty()) numbers.emplace_back(item);
        start = end + 1;
    }
    return numbers;
}

std::string JoinRecipients(const std::vector<std::string>& numbers) {
    std::string joined;
    for (const auto& n : numbers) joined += (joined.empty() ? "" : ",") + n;
    return joined;
}

// A leading "+" is kept, so "+49 (30) 12-3" becomes "+4930123" and differs from the same digits
// without it.
std::string NormalizedNumber(std::string_view number) {
    std::string n;
    for (char c : number) {
        if (c != ' ' && c != '\t' && c != '-' && c != '/' && c != '(' && c != ')') n += c;
    }
    return n;
}

}  // namespace korvane::sandbox
