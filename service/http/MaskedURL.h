// Hiding the credentials a URL may carry (http://user:password@host/...)
// before it is shown: every message, prompt, trace and log line that names
// a URL passes it through here. Pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace soap {

// What replaces the userinfo part of a URL.
inline constexpr std::string_view MaskedUserInfo = "***";

// `text` with the userinfo of every URL in it ("scheme://userinfo@host")
// replaced by MaskedUserInfo; a text that holds no such URL is unchanged.
std::string MaskUserInfo(std::string_view text);

}  // namespace soap
