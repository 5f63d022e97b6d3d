#include <cstdint>
#include <nlohmann/json.hpp>

#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/ApiError.h"
#include "tools/sandbox/api/ApiParts.h"
#include "tools/sandbox/gateway/Inbox.h"

namespace korvane::sandbox {
namespace {

using nlohmann::json;

InboxFilter FilterOf(const ApiRequest& request) {
    return ReadListing<InboxFilter>(
        request, "the inbox takes limit, offset, from, to, text, unread and wait",
        [](const std::string& name, const std::string& value, InboxFilter& filter) {
            if (name == "from") {
                filter.from = value;
            } else if (name == "to") {
                filter.to = value;
            } else if (name == "text") {
                filter.text = value;
            } else if (name == "unread") {
                if (value != "true" && value != "false") {
                    throw ApiError(400, "unread takes true or false, not '" + value + "'");
                }
                filter.unreadOnly = value == "true";
            } else {
                return false;
            }
            return true;
        });
}

}  // namespace

std::string InboxJson(Account& account, const InboxFilter& filter, std::size_t* shown) {
    std::size_t total = 0;
    const auto messages = account.InboxMessages(filter, &total);
    if (shown) *shown = messages.size();
    json list = json::array();
    for (const auto& m : messages) list.push_back(InboxMessageObject(m));
    return JsonReply(200, {{"total", total},
                           {"offset", filter.offset},
                           {"limit", filter.limit},
                           {"messages", std::move(list)}})
        .body;
}

ApiReply ListInbox(ApiContext& context, const ApiRequest& request, std::string_view) {
    return Listing<InboxFilter>(context, request, FilterOf, InboxJson);
}

ApiReply ReceiveSms(ApiContext& context, const ApiRequest& request, std::string_view) {
    RequireNoQuery(request);
    StoredInboxMessage m;
    try {
        m = InboxMessageFromJson(request.body, context.account.Number(), Clock::now());
    } catch (const InboxInputError& e) {
        throw ApiError(400, e.what());
    }
    const auto stored = context.account.Receive({std::move(m)});
    ApiReply reply;
    reply.status = 201;
    reply.body = InboxMessageJson(stored.front()) + "\n";
    return reply;
}

ApiReply ClearInbox(ApiContext& context, const ApiRequest& request, std::string_view) {
    RequireNoQuery(request);
    return JsonReply(200, {{"deleted", context.account.ClearInbox()}});
}

}  // namespace korvane::sandbox
