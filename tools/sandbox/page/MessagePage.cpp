#include "tools/sandbox/page/MessagePage.h"

#include <initializer_list>
#include <random>
#include <utility>

#include "korvane/SendSoap.h"
#include "tools/sandbox/page/Html.h"

namespace korvane::sandbox {
namespace {

// The template with each {{NAME}} replaced by its value, in one pass, so a
// value that holds "{{...}}" stays as it is.
std::string Fill(std::string_view page,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string out;
    out.reserve(page.size());
    while (!page.empty()) {
        const auto open = page.find("{{");
        const auto close = page.find("}}", open);
        if (open == std::string_view::npos || close == std::string_view::npos) break;
        out.append(page.substr(0, open));
        const std::string_view name = page.substr(open + 2, close - open - 2);
        bool known = false;
        for (const auto& [key, value] : values) {
            if (key == name) {
                out += value;
                known = true;
            }
        }
        if (!known) out.append(page.substr(open, close + 2 - open));
        page.remove_prefix(close + 2);
    }
    out.append(page);
    return out;
}

// JSON inside <script>: "<" only occurs in its strings, where \u003c means
// the same, so no "</script>" or "<!--" in a message can end the block.
std::string ScriptSafe(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string MessagePage(const PageModel& model) {
    std::string operations;
    for (const auto& op : NS_send::SendSoapInfo().operations) {
        operations += "<option>" + EscapeHtml(std::string(op.name)) + "</option>";
    }
    return Fill(EmbeddedPage(), {{"ENDPOINT", EscapeHtml(model.endpoint)},
                                 {"USER", EscapeHtml(model.user)},
                                 {"OPERATIONS", operations},
                                 {"NONCE", model.nonce},
                                 {"INITIAL", ScriptSafe("{\"account\":" + model.accountJson +
                                                        ",\"list\":" + model.messagesJson +
                                                        ",\"inbox\":" + model.inboxJson + "}")}});
}

}  // namespace korvane::sandbox

namespace korvane::sandbox {

std::string PageNonce() {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::random_device random;  // the system's random source, not a seeded sequence
    std::string nonce;
    for (int i = 0; i < 22; ++i) nonce += kDigits[random() % 64];
    return nonce;
}

std::string PagePolicy(const std::string& nonce) {
    return "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
           "'; connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'self'; "
           "frame-ancestors 'none'";
}

}  // namespace korvane::sandbox
