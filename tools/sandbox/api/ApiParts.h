// What the API's handlers share, for the API's own files: the handlers the
// route table (Routes.cpp) names, and the checks on a request's query.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/ApiError.h"

namespace korvane::sandbox {

// One path and method's answer; `rest` is the path's text after its
// pattern's fixed parts ("17" of "messages/17/raw" for "messages/{id}/raw").
using ApiHandler = ApiReply (*)(ApiContext& context, const ApiRequest& request,
                                std::string_view rest);

// Api.cpp
ApiReply ListMessages(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply ClearMessages(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply OneMessage(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply MessageRaw(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply DeleteMessage(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply JobMessage(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply ShowAccount(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply SetBalance(ApiContext& context, const ApiRequest& request, std::string_view rest);
// InboxApi.cpp
ApiReply ListInbox(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply ReceiveSms(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply ClearInbox(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply OneInboxMessage(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply InboxMessageRaw(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply DeleteInboxMessage(ApiContext& context, const ApiRequest& request, std::string_view rest);
// RehearsalApi.cpp
ApiReply ShowFaults(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply ChangeFaults(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply ShowSettings(ApiContext& context, const ApiRequest& request, std::string_view rest);
ApiReply ChangeSettings(ApiContext& context, const ApiRequest& request, std::string_view rest);
// Events.cpp
ApiReply OpenEvents(ApiContext& context, const ApiRequest& request, std::string_view rest);

// The query parameter `name`: a whole number from 0 to max, else a 400.
std::size_t CountParameter(const std::string& name, const std::string& value, std::size_t max);
// A 400 when a listing's query names `name` a second time; `seen` holds
// the names read so far.
void RefuseRepeated(std::vector<std::string>& seen, const std::string& name);
// A listing's paging parameters: reads `limit` (0 to MaxMessageLimit) or
// `offset` into place; false when `name` is neither.
bool ReadPaging(const std::string& name, const std::string& value, std::size_t& limit,
                std::size_t& offset);
// A message's id in a path: a whole number from 1, else a 400.
std::int64_t IdOf(std::string_view id);
// A listing's date bound (since, until) in any form ParseDateText reads;
// nullopt when blank, a 400 when no date. As the end (`end`), a day alone
// includes that whole day.
std::optional<TimePoint> DateParameter(const std::string& name, const std::string& value, bool end);
// A 400 for a path that takes no query parameter.
void RequireNoQuery(const ApiRequest& request);

// A listing's `wait` parameter (whole seconds, 0 to MaxListingWait), taken
// out of the query; nullopt when there is none.
std::optional<std::chrono::milliseconds> TakeWait(ApiRequest& request);
// A listing's answer: `page()` gives the body and how many messages it shows.
// With a wait and nothing to show, the reply is held (ApiReply::hold) and
// each recheck builds the page again.
ApiReply ListingReply(std::optional<std::chrono::milliseconds> wait,
                      std::function<std::pair<std::string, std::size_t>()> page);

// GET on a listing: its wait taken out of the query, the rest read into
// its filter by `filterOf`, each page built by `json(account, filter, &shown)`.
template <class Filter>
ApiReply Listing(ApiContext& context, const ApiRequest& request,
                 Filter (*filterOf)(const ApiRequest&),
                 std::string (*json)(Account&, const Filter&, std::size_t*)) {
    ApiRequest query = request;
    const auto wait = TakeWait(query);
    return ListingReply(wait, [&account = context.account, filter = filterOf(query), json] {
        std::size_t shown = 0;
        std::string body = json(account, filter, &shown);
        return std::pair(std::move(body), shown);
    });
}

// A listing's filter from its query: each parameter at most once, the
// paging ones (limit, offset) read here, the others by `read(name, value,
// filter)`, which is false for a name it does not know; `known` ends the
// 400 for such a name ("messages take limit, offset, to, text and op").
template <class Filter, class Read>
Filter ReadListing(const ApiRequest& request, std::string_view known, Read read) {
    Filter filter;
    filter.limit = DefaultMessageLimit;
    filter.maxBytes = MaxPageBytes;
    std::vector<std::string> seen;
    for (const auto& [name, value] : request.query) {
        RefuseRepeated(seen, name);
        if (ReadPaging(name, value, filter.limit, filter.offset)) continue;
        if (!read(name, value, filter)) {
            throw ApiError(400, "unknown parameter '" + name + "'; " + std::string(known));
        }
    }
    return filter;
}

}  // namespace korvane::sandbox
