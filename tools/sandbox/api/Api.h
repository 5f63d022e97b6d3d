// The sandbox's JSON API for test scripts, independent of the HTTP server
// that carries it. The server hands over every request under /api/v1/ (path
// already percent-decoded and without its query; query pairs decoded), and
// one route table (Routes.cpp) names every path and method:
//   GET    /api/v1/messages          newest first; ?limit= ?offset= ?to= ?from= ?text= ?op=
//                                    ?since= ?until= (at most MaxPageBytes of texts a page);
//                                    ?wait=SECONDS holds an empty page until a message fits
//                                    (MaxListingWait at most)
//   DELETE /api/v1/messages          removes every message
//   GET    /api/v1/messages/{id}     one message in full: every parameter (the password
//                                    masked), caption, message type, SMS measure, cost
//   DELETE /api/v1/messages/{id}     removes that message
//   GET    /api/v1/messages/{id}/raw {"request": ..., "answer": ...}: its HTTP exchange,
//                                    head and body, secrets masked
//   GET    /api/v1/jobs/{jobId}      the message that made that job
//   GET    /api/v1/account           user, own number and balance (never the password)
//   POST   /api/v1/account           {"balance": 12.34} sets the balance
//   GET    /api/v1/inbox             newest first; ?limit= ?offset= ?from= ?to= ?text= ?unread=true
//                                    ?since= ?until= ?wait=SECONDS as for messages
//   POST   /api/v1/inbox             {"from": ..., "text": ..., "to": ..., "received": ...}
//                                    stores one received SMS; 201 with it and its id
//   DELETE /api/v1/inbox             removes every received SMS: {"deleted": N}
//   GET    /api/v1/inbox/{id}        one received SMS with its SMS measure
//   DELETE /api/v1/inbox/{id}        removes it
//   GET    /api/v1/inbox/{id}/raw    {"line": ..., "answer": ...}: its line in the receiving
//                                    operations' answers, and GetNewRecivedSMS's envelope
//                                    holding it alone
//   GET    /api/v1/faults            the rehearsed failures (Faults.h); POST changes
//   POST   /api/v1/faults            them from the body, DELETE sets them back
//   DELETE /api/v1/faults
//   GET    /api/v1/settings          {"replyAfter": MS or null} (Replies.h); POST
//   POST   /api/v1/settings          changes it, DELETE sets it back
//   DELETE /api/v1/settings
//   GET    /api/v1/events            an event stream (Events.h); 503 beyond
//                                    MaxEventStreams open at once
// since and until take any date ParseDateText reads and are inclusive; a
// day alone as until includes that day. {id} is a message's "id".
// HEAD is GET without the body. Bad input is a 400 with {"error": "..."}
// and changes nothing; an unknown path is 404, a method the path does not
// take 405. Every write (any method but GET and HEAD) is logged and
// announced on the event stream, refused ones too.
//
// The context's parts must outlive the calls; any thread (each part
// serialises).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/sandbox/gateway/Account.h"
#include "tools/sandbox/rehearsal/Faults.h"
#include "tools/sandbox/rehearsal/Replies.h"

namespace korvane::sandbox {

inline constexpr std::string_view ApiPrefix = "/api/v1/";
inline constexpr std::size_t DefaultMessageLimit = 100;
inline constexpr std::size_t MaxMessageLimit = 10000;
// A page of messages ends once it holds this much of their texts, so a
// listing stays small whatever the limit; the next page starts at the
// offset after the last message given.
inline constexpr std::size_t MaxPageBytes = 1024 * 1024;
// A listing's ?wait= holds the request at most this long.
inline constexpr std::chrono::seconds MaxListingWait{60};
// More event streams at once are refused with 503.
inline constexpr std::size_t MaxEventStreams = 256;

struct ApiRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // "/api/v1/messages"
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
};

struct ApiReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. Allow on 405
    // GET /api/v1/events: the connection stays open for the events to come.
    bool eventStream = false;
    // What the log line of a write says after "->"; empty: the status.
    std::string logged;
    // A listing asked to wait (?wait=) that has nothing to show yet: held
    // this long, and answered by the first recheck that finds something
    // (the server asks at each new message), else as it is.
    std::chrono::milliseconds hold{0};
    std::function<std::optional<ApiReply>()> recheck;
};

// What the API's paths reach: the account, the rehearsals, and the server's
// log, event stream and count of open streams.
struct ApiContext {
    Account& account;
    FaultInjector& faults;
    ReplyScheduler& replies;
    std::function<void(const std::string&)> log;
    std::function<void(const std::string&)> broadcast;
    std::function<std::size_t()> openStreams;
};

// The answer to a request under /api/v1/, Cache-Control: no-store last.
ApiReply HandleApi(ApiContext& context, const ApiRequest& request);

// The bodies the page shows as they are (GET /api/v1/messages, /inbox,
// /account): {"total": N, "offset": O, "limit": L, "messages": [...]} and
// {"user": ..., "number": "+49...", "balance": 12.34, "currency": "EUR"}.
// `shown`, when given, receives the number of messages on the page.
std::string MessagesJson(Account& account, const MessageFilter& filter,
                         std::size_t* shown = nullptr);
std::string InboxJson(Account& account, const InboxFilter& filter, std::size_t* shown = nullptr);
std::string AccountJson(Account& account);

}  // namespace korvane::sandbox
