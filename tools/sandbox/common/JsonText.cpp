/*
 * Finds repeated keys in JSON text and writes JSON strings without building a document. The key
 * check listens to the parser's events; the writer copies unescaped stretches in one piece and
 * stops only at characters that need an escape.
 */
#include "tools/sandbox/common/JsonText.h"

#include <nlohmann/json.hpp>

#include "service/text/Text.h"
#include "tools/common/JsonKeys.h"

namespace korvane::sandbox {

using nlohmann::json;

bool HasDuplicateKeys(std::string_view body) {
    tools::RepeatedKeys keys;
    bool duplicate = false;
    // The result is not used, only the callback's events. The final false makes malformed text
    // yield a discarded value instead of an exception.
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
    constexpr char kHex[] = "0123456789abcdef";
    // Remembered so that invalid UTF-8 found midway can undo the opening quote and everything
    // appended since.
    const std::size_t before = out.size();
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = korvane::soap::DecodeUtf8(text, i).length;
            if (length == 0) {
                out.resize(before);
                return false;
            }
            // A whole multi-byte character is skipped here and stays in the pending run.
            i += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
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
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        run = ++i;
    }
    out.append(text.substr(run));
    out += '"';
    return true;
}

}  // namespace korvane::sandbox
