// The API's one route table: every path under /api/v1/ with the methods it
// takes and the handler of each. A path's 405 names the methods listed for
// it here, in this order.
#include <string>
#include <string_view>

#include "service/text/Text.h"
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/ApiError.h"
#include "tools/sandbox/api/ApiParts.h"
#include "tools/sandbox/api/Events.h"

namespace korvane::sandbox {
namespace {

struct Route {
    std::string_view method;
    // After ApiPrefix; a last part "{name}" takes the rest of the path.
    std::string_view pattern;
    ApiHandler handler;
};

constexpr Route kRoutes[] = {
    {"GET", "messages", ListMessages},
    {"DELETE", "messages", ClearMessages},
    {"GET", "messages/{id}", OneMessage},
    {"DELETE", "messages/{id}", DeleteMessage},
    {"GET", "messages/{id}/raw", MessageRaw},
    {"GET", "jobs/{jobId}", JobMessage},
    {"GET", "account", ShowAccount},
    {"POST", "account", SetBalance},
    {"GET", "inbox", ListInbox},
    {"POST", "inbox", ReceiveSms},
    {"DELETE", "inbox", ClearInbox},
    {"GET", "inbox/{id}", OneInboxMessage},
    {"DELETE", "inbox/{id}", DeleteInboxMessage},
    {"GET", "inbox/{id}/raw", InboxMessageRaw},
    {"GET", "faults", ShowFaults},
    {"POST", "faults", ChangeFaults},
    {"DELETE", "faults", ChangeFaults},
    {"GET", "settings", ShowSettings},
    {"POST", "settings", ChangeSettings},
    {"DELETE", "settings", ChangeSettings},
    {"GET", "events", OpenEvents},
};

// The part of `path` that stands for the pattern's "{name}" (one path
// segment, not empty), or nullopt when the path is not the pattern's; an
// empty text for a pattern without one.
std::optional<std::string_view> Match(std::string_view pattern, std::string_view path) {
    const auto open = pattern.find('{');
    if (open == std::string_view::npos) {
        if (path != pattern) return std::nullopt;
        return std::string_view{};
    }
    const std::string_view before = pattern.substr(0, open);
    const std::string_view after = pattern.substr(pattern.find('}', open) + 1);
    if (path.size() <= before.size() + after.size() || !path.starts_with(before) ||
        !path.ends_with(after)) {
        return std::nullopt;
    }
    const std::string_view part =
        path.substr(before.size(), path.size() - before.size() - after.size());
    if (part.find('/') != std::string_view::npos) return std::nullopt;
    return part;
}

ApiReply Dispatch(ApiContext& context, const ApiRequest& request) {
    std::string_view path = request.path;
    if (!path.starts_with(ApiPrefix)) throw ApiError(404, "no such path");
    path.remove_prefix(ApiPrefix.size());
    // HEAD is GET without the body (libmicrohttpd leaves it out).
    const std::string_view method =
        request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
    std::string allowed;
    for (const auto& route : kRoutes) {
        const auto rest = Match(route.pattern, path);
        if (!rest) continue;
        if (route.method == method) return route.handler(context, request, *rest);
        allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
    }
    if (!allowed.empty()) throw ApiError(405, "this path takes " + allowed, allowed);
    throw ApiError(404,
                   "no such path; the API has /api/v1/messages, /api/v1/messages/{id}, "
                   "/api/v1/messages/{id}/raw, /api/v1/jobs/{jobId}, /api/v1/account, "
                   "/api/v1/inbox, /api/v1/inbox/{id} and /api/v1/inbox/{id}/raw");
}

}  // namespace

ApiReply HandleApi(ApiContext& context, const ApiRequest& request) {
    ApiReply reply;
    try {
        reply = Dispatch(context, request);
    } catch (const ApiError& e) {
        reply = ErrorReply(e);
    } catch (const std::exception& e) {
        reply = JsonError(500, "the sandbox failed");
        context.log(request.method + " " + korvane::soap::EscapeControlChars(request.path) +
                    " -> 500: " + korvane::soap::EscapeControlChars(e.what()));
    }
    if (request.method != "GET" && request.method != "HEAD") {
        context.log(request.method + " " + korvane::soap::EscapeControlChars(request.path) +
                    " -> " + (reply.logged.empty() ? std::to_string(reply.status) : reply.logged));
        if (context.openStreams() > 0) {
            context.broadcast(RequestEvent(request.method, request.path, reply.status));
        }
    }
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

}  // namespace korvane::sandbox
