/*
 * Builds the Server-Sent Event texts for SOAP requests, API writes and received SMS, and answers
 * the request that opens a stream. Two of the events pass through one JSON formatter, while the
 * inbox event wraps JSON text made elsewhere.
 */
#include "tools/sandbox/api/Events.h"

#include <nlohmann/json.hpp>

#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/ApiError.h"
#include "tools/sandbox/api/ApiParts.h"
#include "tools/sandbox/gateway/Inbox.h"

namespace korvane::sandbox {
namespace {

using nlohmann::json;

// One Server-Sent Event; JSON as written here holds no line break.
std::string EventText(std::string_view name, const json& data) {
    // The replace handler turns invalid UTF-8 into U+FFFD, where dump's default would throw. The
    // blank line at the end closes the event.
    return "event: " + std::string(name) +
           "\ndata: " + data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

}  // namespace

std::string MessageEvent(const SoapEvent& event) {
    // Null stands for "none": an empty operation, an absent job, or a dropped request, whose
    // status field is then ignored.
    return EventText(
        "message", {{"operation", event.operation.empty() ? json(nullptr) : json(event.operation)},
                    {"jobId", event.jobId ? json(*event.jobId) : json(nullptr)},
                    {"status", event.dropped ? json(nullptr) : json(event.status)},
                    {"injected", event.injected}});
}

std::string RequestEvent(std::string_view method, std::string_view path, int status) {
    return EventText("request", {{"method", method}, {"path", path}, {"status", status}});
}

std::string InboxEvent(const StoredInboxMessage& message) {
    return "event: inbox\ndata: " + InboxMessageJson(message) + "\n\n";
}

ApiReply OpenEvents(ApiContext& context, const ApiRequest&, std::string_view) {
    // Each stream holds a connection for as long as its client likes.
    if (context.openStreams() >= MaxEventStreams) {
        return JsonError(503,
                         "too many event streams are open (" + std::to_string(MaxEventStreams) +
                             "); close one or try again later",
                         {{"Retry-After", "15"}});
    }
    ApiReply reply;
    reply.contentType = "text/event-stream";
    reply.body = EventStreamGreeting;
    // The greeting is only the start of the body; this flag marks the reply as a stream.
    reply.eventStream = true;
    return reply;
}

}  // namespace korvane::sandbox
