#include "tools/cli/JsonOutput.h"

#include <nlohmann/json.hpp>

#include "service/Errors.h"
#include "service/text/Text.h"

namespace korvane::cli {
namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t SequenceLength(std::string_view text, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

// Program text as UTF-8 for the JSON object, tracking replacements.
class Texts {
  public:
    std::string operator()(std::string_view programText) {
        std::string utf8;
        try {
            utf8 = soap::LocalToUtf8(programText);
        } catch (const soap::ETextConversion&) {
            utf8 = std::string(programText);  // cleaned below, and flagged
        }
        return ValidUtf8(utf8, replaced_);
    }
    nlohmann::ordered_json Operation(std::string_view operation) {
        return operation.empty() ? nlohmann::ordered_json(nullptr)
                                 : nlohmann::ordered_json((*this)(operation));
    }
    std::string Finish(nlohmann::ordered_json object) const {
        if (replaced_) object["invalidUtf8"] = true;
        return object.dump();
    }

  private:
    bool replaced_ = false;
};

}  // namespace

std::string ValidUtf8(std::string_view text, bool& replaced) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            replaced = true;
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string ResultJson(std::string_view operation, std::string_view result) {
    Texts texts;
    nlohmann::ordered_json o;
    o["operation"] = texts.Operation(operation);
    o["result"] = texts(result);
    return texts.Finish(std::move(o));
}

std::string FaultJson(std::string_view operation, std::string_view code, std::string_view string,
                      std::string_view actor, std::string_view detail) {
    Texts texts;
    nlohmann::ordered_json o;
    o["operation"] = texts.Operation(operation);
    o["fault"] = {{"code", texts(code)},
                  {"string", texts(string)},
                  {"actor", texts(actor)},
                  {"detail", texts(detail)}};
    return texts.Finish(std::move(o));
}

std::string ErrorJson(std::string_view operation, const ErrorFields& fields) {
    Texts texts;
    nlohmann::ordered_json o;
    o["operation"] = texts.Operation(operation);
    nlohmann::ordered_json error = {{"kind", std::string(fields.kind)},
                                    {"message", texts(fields.message)}};
    if (fields.status) error["status"] = *fields.status;
    error["requestSent"] = fields.requestSent;
    if (!fields.detail.empty()) error["detail"] = texts(fields.detail);
    o["error"] = std::move(error);
    return texts.Finish(std::move(o));
}

}  // namespace korvane::cli
