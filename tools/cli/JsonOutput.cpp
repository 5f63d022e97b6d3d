#include "tools/cli/JsonOutput.h"

#include <nlohmann/json.hpp>

#include "korvane/Errors.h"
#include "service/text/Text.h"

namespace korvane::cli {
namespace {

// Program text as UTF-8 for the JSON object, tracking replacements.
class Texts {
  public:
    std::string operator()(std::string_view programText) {
        std::string utf8;
        try {
            utf8 = korvane::soap::LocalToUtf8(programText);
        } catch (const korvane::ETextConversion&) {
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
        const std::size_t n = korvane::soap::DecodeUtf8(text, i).length;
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
