// The receiving operations' answer read back as a client of its line format
// would (the format is described in tools/sandbox/Inbox.h): lines split at
// LF, fields at every ";" not escaped, "\\", "\;", "\r" and "\n" unescaped.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::test {

// The fields of each line; std::invalid_argument for a stray or unknown escape.
inline std::vector<std::vector<std::string>> ReadInboxLines(std::string_view answer) {
    std::vector<std::vector<std::string>> lines;
    if (answer.empty()) return lines;
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const char c = answer[i];
        if (c == '\\') {
            if (++i == answer.size()) throw std::invalid_argument("the answer ends in an escape");
            switch (answer[i]) {
                case '\\':
                case ';':
                    fields.back() += answer[i];
                    break;
                case 'r':
                    fields.back() += '\r';
                    break;
                case 'n':
                    fields.back() += '\n';
                    break;
                default:
                    throw std::invalid_argument("unknown escape \\" + std::string(1, answer[i]));
            }
        } else if (c == ';') {
            fields.emplace_back();
        } else if (c == '\n') {
            lines.push_back(std::move(fields));
            fields.assign(1, {});
        } else {
            fields.back() += c;
        }
    }
    lines.push_back(std::move(fields));
    return lines;
}

}  // namespace korvane::test
