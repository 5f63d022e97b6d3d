/*
 * Serves the inbox paths of the JSON API: listing, storing, showing and deleting received SMS.
 * Each handler checks the query first, then calls the account, and turns bad input or an id that
 * is not found into an ApiError. A message's JSON comes from InboxMessageJson throughout, so the
 * listing, the single view and the answer to a POST share their fields.
 */
#include <cstdint>
#include <nlohmann/json.hpp>

#include "korvane/SOAP_Velmora.h"
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/ApiError.h"
#include "tools/sandbox/api/ApiParts.h"
#include "tools/sandbox/gateway/Inbox.h"
#include "tools/sandbox/soap/Envelope.h"

namespace korvane::sandbox {
namespace {

using nlohmann::json;

InboxFilter FilterOf(const ApiRequest& request) {
    return ReadListing<InboxFilter>(
        request, "the inbox takes limit, offset, from, to, text, since, until, unread and wait",
        [](const std::string& name, const std::string& value, InboxFilter& filter) {
            // The filter's bounds are strict; the API's are inclusive.
            if (name == "since") {
                const auto since = DateParameter(name, value, false);
                // One clock tick earlier makes the strict bound inclusive: with a nanosecond
                // clock, since 12:00:00 becomes after 11:59:59.999999999, and an SMS of exactly
                // 12:00:00 is listed. Without a date there is no lower bound.
                filter.after = since ? std::optional(*since - Clock::duration(1)) : std::nullopt;
            } else if (name == "until") {
                const auto until = DateParameter(name, value, true);
                // The mirror of since: one tick later, so that an SMS received exactly at the
                // given end still counts.
                filter.before = until ? std::optional(*until + Clock::duration(1)) : std::nullopt;
            } else if (name == "from") {
                filter.from = value;
            } else if (name == "to") {
                filter.to = value;
            } else if (name == "text") {
                filter.text = value;
            } else if (name == "unread") {
                // Only these two spellings pass; "1", "True" or an empty value is a 400 rather
                // than a silent false.
                if (value != "true" && value != "false") {
                    throw ApiError(400, "unread takes true or false, not '" + value + "'");
                }
                filter.unreadOnly = value == "true";
            } else {
                // Limit, offset and wait are not handled by this callback; it returns false for
                // them just as for an unknown name.
                return false;
            }
            return true;
        });
}

StoredInboxMessage InboxMessageWithId(ApiContext& context, std::string_view id) {
    auto message = context.account.InboxMessage(IdOf(id));
    if (!message) throw ApiError(404, "no received SMS has the id " + std::string(id));
    return std::move(*message);
}

}  // namespace

std::string InboxJson(Account& account, const InboxFilter& filter, std::size_t* shown) {
    std::size_t total = 0;
    const auto messages = account.InboxMessages(filter, &total);
    // The number of messages in this answer, which can be smaller than total when limit or offset
    // cuts the list.
    if (shown) *shown = messages.size();
    json list = json::array();
    // InboxMessageJson returns text, so it is parsed again to go into the array as an object and
    // not as a quoted string.
    for (const auto& m : messages) list.push_back(json::parse(InboxMessageJson(m)));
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
        // Thrown before Receive is called, so a body that is refused stores nothing.
        throw ApiError(400, e.what());
    }
    // Receive hands back the messages as the store returned them, one for each passed in, so
    // front() is valid and the reply shows the stored form.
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

ApiReply OneInboxMessage(ApiContext& context, const ApiRequest& request, std::string_view id) {
    RequireNoQuery(request);
    const StoredInboxMessage m = InboxMessageWithId(context, id);
    json o = json::parse(InboxMessageJson(m));
    // Encoding, length and parts are worked out from the text on each request and set on top of
    // the message's own fields.
    const SmsLength sms = MeasureSms(m.text);
    o["encoding"] = sms.Encoding();
    o["length"] = sms.Length();
    o["parts"] = sms.Parts();
    return JsonReply(200, o);
}

// What a client receives of the SMS: its line in the receiving operations'
// answers, and the answer of GetNewRecivedSMS had it been the only new one.
ApiReply InboxMessageRaw(ApiContext& context, const ApiRequest& request, std::string_view id) {
    RequireNoQuery(request);
    const StoredInboxMessage m = InboxMessageWithId(context, id);
    const std::string line = InboxLine(m);
    return JsonReply(200,
                     {{"id", m.id},
                      {"line", line},
                      {"answer", ResultEnvelope("GetNewRecivedSMS", line,
                                                std::string_view(NS_send::ServiceNamespace))}});
}

ApiReply DeleteInboxMessage(ApiContext& context, const ApiRequest& request, std::string_view id) {
    RequireNoQuery(request);
    // The account reports whether it deleted something, so a second DELETE of the same id ends in
    // a 404.
    if (!context.account.DeleteInboxMessage(IdOf(id))) {
        throw ApiError(404, "no received SMS has the id " + std::string(id));
    }
    return JsonReply(200, {{"deleted", 1}});
}

}  // namespace korvane::sandbox
