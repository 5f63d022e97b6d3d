// The rehearsal paths: /api/v1/faults (Faults.h) and /api/v1/settings
// (Replies.h). GET shows the settings, POST changes them from the body and
// DELETE sets them back; a body they do not take is a 400 that changes
// nothing. A write's log line says what the settings are now.
#include <optional>
#include <string>

#include "service/text/Text.h"
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/ApiError.h"
#include "tools/sandbox/api/ApiParts.h"

namespace korvane::sandbox {
namespace {

ApiReply Settings(std::string json, std::string logged = {}) {
    ApiReply reply;
    reply.body = std::move(json);
    reply.logged = std::move(logged);
    return reply;
}

// A write that FaultInputError refused: 400, and the reason in the log.
template <typename Write>
ApiReply Written(Write write) {
    try {
        return write();
    } catch (const FaultInputError& e) {
        ApiReply reply = JsonError(400, e.what());
        reply.logged = "400: " + korvane::soap::EscapeControlChars(e.what());
        return reply;
    }
}

}  // namespace

ApiReply ShowFaults(ApiContext& context, const ApiRequest&, std::string_view) {
    return Settings(FaultsJson(context.faults.Settings()));
}

ApiReply ChangeFaults(ApiContext& context, const ApiRequest& request, std::string_view) {
    return Written([&] {
        const FaultSettings now = context.faults.Change([&](const FaultSettings& current) {
            return request.method == "DELETE" ? FaultSettings{}
                                              : FaultsFromJson(request.body, current);
        });
        return Settings(FaultsJson(now), "faults: " + DescribeFaults(now));
    });
}

ApiReply ShowSettings(ApiContext& context, const ApiRequest&, std::string_view) {
    return Settings(SettingsJson(context.replies.After()));
}

ApiReply ChangeSettings(ApiContext& context, const ApiRequest& request, std::string_view) {
    return Written([&] {
        const auto after = request.method == "DELETE"
                               ? std::nullopt
                               : ReplyAfterFromJson(request.body, context.replies.After());
        context.replies.SetAfter(after);
        return Settings(SettingsJson(after),
                        "reply after " +
                            (after ? std::to_string(after->count()) + " ms" : std::string("none")));
    });
}

}  // namespace korvane::sandbox
