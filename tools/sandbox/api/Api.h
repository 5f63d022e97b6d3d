// The sandbox's JSON API for test scripts, independent of the HTTP server
// that carries it. The server hands over every request under /api/v1/ (path
// already percent-decoded and without its query; query pairs decoded):
//   GET    /api/v1/messages          newest first; ?limit= ?offset= ?to= ?text= ?op=
//                                    (at most MaxPageBytes of texts a page)
//   GET    /api/v1/messages/{jobId}  the message that made that job
//   DELETE /api/v1/messages          removes every message
//   GET    /api/v1/account           user, own number and balance (never the password)
//   POST   /api/v1/account           {"balance": 12.34} sets the balance
//   /api/v1/inbox                    the SMS the account received (InboxApi.h)
// Bad input is a 400 with {"error": "..."} and changes nothing; an unknown
// path is 404, a method the path does not take 405.
//
// The account must outlive the calls; any thread (the account serialises).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/sandbox/gateway/Account.h"

namespace korvane::sandbox {

inline constexpr std::string_view ApiPrefix = "/api/v1/";
inline constexpr std::size_t DefaultMessageLimit = 100;
inline constexpr std::size_t MaxMessageLimit = 10000;
// A page of messages ends once it holds this much of their texts, so a
// listing stays small whatever the limit; the next page starts at the
// offset after the last message given.
inline constexpr std::size_t MaxPageBytes = 1024 * 1024;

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
};

ApiReply HandleApi(Account& account, const ApiRequest& request);

// The body GET /api/v1/messages answers with the filter's messages:
// {"total": N, "offset": O, "limit": L, "messages": [...]}.
std::string MessagesJson(Account& account, const MessageFilter& filter);
// The body GET /api/v1/account answers:
// {"user": ..., "number": "+49...", "balance": 12.34, "currency": "EUR"}.
std::string AccountJson(Account& account);

}  // namespace korvane::sandbox
