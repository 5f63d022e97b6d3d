// The sandbox's web page (GET /): the account, and two tabs at the top,
// "Sent by clients" (the send requests received) and "Received by the
// account" (its inbox), newest first, a page of 100 at a time with a search
// over the API's filters. A row opens its message in full (every parameter,
// the SMS text's measure, cost, state, the raw exchange) with a delete; each
// tab deletes all of its kind. The page is built in the browser from the JSON
// API: the first state comes embedded in the page, later ones are fetched
// when the event stream (/api/v1/events) reports a request, so messages
// appear without a reload. Light or dark follows the system. Every text
// from a request reaches the page as text, never markup.
#pragma once

#include <string>
#include <string_view>

namespace korvane::sandbox {

// The page's template as built (generated source, EmbedFile.cmake).
std::string_view EmbeddedPage() noexcept;

struct PageModel {
    std::string endpoint;  // "http://127.0.0.1:8088/send.asmx"
    std::string user;
    std::string accountJson;   // what GET /api/v1/account answers
    std::string messagesJson;  // what GET /api/v1/messages answers
    std::string inboxJson;     // what GET /api/v1/inbox answers
    // Marks the page's own script and style, the only ones its
    // Content-Security-Policy lets run; new for every answer.
    std::string nonce;
};

std::string MessagePage(const PageModel& model);

// A fresh nonce for a page (base64 of 16 random bytes) and the policy that
// lets only what carries it run: no other script, style, frame or form target.
std::string PageNonce();
std::string PagePolicy(const std::string& nonce);

}  // namespace korvane::sandbox
