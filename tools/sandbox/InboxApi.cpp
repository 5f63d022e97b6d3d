/*
 * Answers requests on the sandbox's inbox path: GET lists stored messages, POST adds one and
 * DELETE clears them. GET turns the query into an InboxFilter, while the other methods refuse a
 * query. A refusal is thrown as InboxApiError from wherever it is noticed and becomes a JSON error
 * reply in one place, the catch at the end of HandleInboxApi. The messages live in the Account
 * passed in; nothing is kept here between calls.
 */
#include "tools/sandbox/InboxApi.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "tools/sandbox/Inbox.h"
#include "tools/sandbox/Numbers.h"

namespace korvane::sandbox {
namespace {

using nlohmann::json;

struct InboxApiError {
    int status;
    std::string message;
    // Value of the Allow header; it stays empty except for status 405, and an empty one sends no
    // header.
    std::string allow = {};
};

ApiReply JsonReply(int status, const json& body) {
    ApiReply reply;
    reply.status = status;
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8. The default
    // handler would throw, and an error text can quote such bytes from a query value.
    reply.body = body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    return reply;
}

std::size_t Count(const std::string& name, const std::string& value, std::size_t max) {
    const auto n = ReadNumber<std::size_t>(value);
    if (!n || *n > max) {
        throw InboxApiError{400, name + " must be a whole number from 0 to " + std::to_string(max) +
                                     ", not '" + value + "'"};
    }
    return *n;
}

InboxFilter FilterOf(const ApiRequest& request) {
    InboxFilter filter;
    filter.limit = DefaultMessageLimit;
    filter.maxBytes = MaxPageBytes;
    std::vector<std::string> seen;
    for (const auto& [name, value] : request.query) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            throw InboxApiError{400, "the parameter '" + name + "' is given twice"};
        }
        seen.push_back(name);
        if (name == "limit") {
            filter.limit = Count(name, value, MaxMessageLimit);
        } else if (name == "offset") {
            // The cap keeps the offset within a signed 64-bit number: 9223372036854775807 passes,
            // one more gets a 400.
            filter.offset = Count(name, value, static_cast<std::size_t>(INT64_MAX));
        } else if (name == "from") {
            filter.from = value;
        } else if (name == "to") {
            filter.to = value;
        } else if (name == "text") {
            filter.text = value;
        } else if (name == "unread") {
            if (value != "true" && value != "false") {
                throw InboxApiError{400, "unread takes true or false, not '" + value + "'"};
            }
            filter.unreadOnly = value == "true";
        } else {
            throw InboxApiError{400, "unknown parameter '" + name +
                                         "'; the inbox takes limit, offset, from, to, text and "
                                         "unread"};
        }
    }
    return filter;
}

}  // namespace

std::string InboxJson(Account& account, const InboxFilter& filter) {
    std::size_t total = 0;
    const auto messages = account.InboxMessages(filter, &total);
    json list = json::array();
    // InboxMessageJson gives text, so it is parsed back into an object; pushed as it is, it would
    // appear in the list as a quoted string.
    for (const auto& m : messages) list.push_back(json::parse(InboxMessageJson(m)));
    return JsonReply(200, {{"total", total},
                           {"offset", filter.offset},
                           {"limit", filter.limit},
                           {"messages", std::move(list)}})
        .body;
}

ApiReply HandleInboxApi(Account& account, const ApiRequest& request) {
    try {
        if (request.method == "GET") {
            ApiReply reply;
            reply.body = InboxJson(account, FilterOf(request));
            return reply;
        }
        // Tested before the method is, so PUT with ?limit=5 gets 400 and not 405.
        if (!request.query.empty()) {
            throw InboxApiError{
                400, "the parameter '" + request.query.front().first + "' is not taken here"};
        }
        if (request.method == "POST") {
            StoredInboxMessage m;
            try {
                m = InboxMessageFromJson(request.body, account.Number(), Clock::now());
            } catch (const InboxInputError& e) {
                // Thrown from inside a handler but still within the outer try, so the catch at the
                // end turns it into the reply.
                throw InboxApiError{400, e.what()};
            }
            const auto stored = account.Receive({std::move(m)});
            ApiReply reply;
            reply.status = 201;
            reply.body = InboxMessageJson(stored.front()) + "\n";
            return reply;
        }
        if (request.method == "DELETE") {
            return JsonReply(200, {{"deleted", account.ClearInbox()}});
        }
        throw InboxApiError{405, "this path takes GET, POST, DELETE", "GET, POST, DELETE"};
    } catch (const InboxApiError& e) {
        ApiReply reply = JsonReply(e.status, {{"error", e.message}});
        if (!e.allow.empty()) reply.headers.emplace_back("Allow", e.allow);
        return reply;
    }
}

}  // namespace korvane::sandbox
