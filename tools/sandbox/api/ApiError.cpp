#include "tools/sandbox/api/ApiError.h"

namespace korvane::sandbox {

using nlohmann::json;

ApiReply JsonReply(int status, const json& body) {
    ApiReply reply;
    reply.status = status;
    // Invalid UTF-8 that came in a request is replaced, not a reason to fail.
    reply.body = body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    return reply;
}

ApiReply JsonError(int status, std::string_view message,
                   std::vector<std::pair<std::string, std::string>> headers) {
    ApiReply reply = JsonReply(status, {{"error", message}});
    reply.headers = std::move(headers);
    return reply;
}

ApiReply ErrorReply(const ApiError& error) {
    if (error.Allow().empty()) return JsonError(error.Status(), error.what());
    return JsonError(error.Status(), error.what(), {{"Allow", error.Allow()}});
}

}  // namespace korvane::sandbox
