#include "SoapErrors.h"

#include "Text.h"

namespace soap {

std::string FormatMessage(std::string_view utf8Template,
                          std::initializer_list<std::string_view> args) {
    // Messages are program text, like the URLs and fault texts put into them.
    const std::string templ = Utf8ToLocal(utf8Template);
    std::string out;
    out.reserve(templ.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == '%' && i + 1 < templ.size() &&
            (templ[i + 1] == 's' || templ[i + 1] == 'd') && next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += templ[i];
        }
    }
    return out;
}

}  // namespace soap
