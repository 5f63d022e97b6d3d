#include "service/http/MaskedURL.h"

namespace soap {

std::string MaskUserInfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t sep = text.find("://"); sep != std::string_view::npos;
         sep = text.find("://", sep + 3)) {
        const std::size_t authority = sep + 3;
        // The authority ends where the path, query or fragment begins, or at
        // anything that cannot be part of a URL in running text.
        std::size_t end = text.find_first_of("/?#\"' \t\r\n<>", authority);
        if (end == std::string_view::npos) end = text.size();
        // The last '@' ends the userinfo: a password may hold an unencoded '@'.
        const std::size_t at = text.rfind('@', end == authority ? authority : end - 1);
        if (at == std::string_view::npos || at < authority) continue;
        out.append(text, copied, authority - copied);
        out.append(MaskedUserInfo);
        copied = at;
        sep = at;
    }
    out.append(text, copied);
    return out;
}

}  // namespace soap
