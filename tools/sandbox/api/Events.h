// The texts of the event stream (GET /api/v1/events), one Server-Sent Event
// each:
//   message  what one SOAP request came to: {"operation", "jobId", "status", "injected"}
//   request  a write on the API: {"method", "path", "status"}
//   inbox    an SMS the account received, as GET /api/v1/inbox shows it
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/sandbox/store/Store.h"

namespace korvane::sandbox {

// What the stream's client reads first.
inline constexpr std::string_view EventStreamGreeting = ": korvane-sandbox events\n\n";

// What one SOAP request came to.
struct SoapEvent {
    std::string operation;  // empty when the request named none that is known
    std::optional<std::int32_t> jobId;
    int status = 200;
    bool injected = false;
    bool dropped = false;  // no status then
};

std::string MessageEvent(const SoapEvent& event);
std::string RequestEvent(std::string_view method, std::string_view path, int status);
std::string InboxEvent(const StoredInboxMessage& message);

}  // namespace korvane::sandbox
