#include "SoapErrors.h"

namespace soap {

std::string FormatMessage(std::string_view templ, std::initializer_list<std::string_view> args) {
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
