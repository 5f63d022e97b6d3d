/*
 * Maps a parameter name to its Role by an exact comparison with fixed spellings; a name that
 * matches none is Role::Other. It keeps no state between calls and cannot throw, so the noexcept
 * lookups in Call can use it for one parameter at a time.
 */
#include "tools/sandbox/soap/ParamRoles.h"

#include <array>
#include <utility>

namespace korvane::sandbox {

Role RoleOf(std::string_view paramName) noexcept {
    // Names exactly as the contract spells them; case matters on the wire.
    static constexpr std::array<std::pair<std::string_view, Role>, 32> kRoles{{
        {"User", Role::User},
        {"USER", Role::User},
        {"USERNAME", Role::User},
        {"serial", Role::User},
        {"Password", Role::Password},
        {"PASS", Role::Password},
        {"PASSWORD", Role::Password},
        {"password", Role::Password},
        {"Recipient", Role::Recipient},
        {"DESTADDR", Role::Recipient},
        {"AN", Role::Recipient},
        {"bRecipient", Role::Recipient},
        {"Sender", Role::Sender},
        {"SOURCEADDR", Role::Sender},
        {"VON", Role::Sender},
        {"Caption", Role::Caption},
        {"caption", Role::Caption},
        {"SmsTyp", Role::MessageType},
        {"MsgType", Role::MessageType},
        {"SMSText", Role::Text},
        {"TEXT", Role::Text},
        {"MESSAGE", Role::Text},
        {"Msg", Role::Text},
        {"strMsg", Role::Text},
        {"Text", Role::Text},
        {"URL", Role::Link},
        {"Url", Role::Link},
        {"Data", Role::Data},
        {"StartDate", Role::StartDate},
        {"EndDate", Role::EndDate},
        {"Trennzeichen", Role::Separator},
        {"JobId", Role::JobId},
    }};
    // Both spellings of the send date are settled here, ahead of the table, which has no entry for
    // them.
    if (paramName == "SendDate" || paramName == "sendDate") return Role::SendDate;
    // The comparison is exact: "Text" and "TEXT" give Role::Text, but "text" runs through the
    // whole table and ends as Role::Other.
    for (const auto& [name, role] : kRoles) {
        if (name == paramName) return role;
    }
    return Role::Other;
}

}  // namespace korvane::sandbox
