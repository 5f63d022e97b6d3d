#include "tools/sandbox/common/JsonText.h"

#include <nlohmann/json.hpp>

#include "service/text/Text.h"
#include "tools/common/JsonKeys.h"

namespace korvane::sandbox {

using nlohmann::json;

bool HasDuplicateKeys(std::string_view body) {
    tools::RepeatedKeys keys;
    bool duplicate = false;
    [[maybe_unused]] const json document = json::parse(
        body,
        [&](int, json::parse_event_t event, json& parsed) {
            if (keys.Repeats(event, parsed)) duplicate = true;
            return true;
        },
        false);
    return duplicate;
}

bool AppendJsonString(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = korvane::soap::DecodeUtf8(text, i).length;
        if (length == 0) return false;
        i += length;
    }
    constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return true;
}

}  // namespace korvane::sandbox
