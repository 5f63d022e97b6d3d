// The inbox's part of the JSON API (Api.h hands over the path /api/v1/inbox):
//   GET    /api/v1/inbox   newest first; ?limit= ?offset= ?from= ?to= ?text= ?unread=true
//                          {"total": N, "offset": O, "limit": L, "messages": [...]}
//   POST   /api/v1/inbox   {"from": ..., "text": ..., "to": ..., "received": ...}
//                          stores one received SMS; 201 with it and its id
//   DELETE /api/v1/inbox   removes every received SMS: {"deleted": N}
// Bad input is a 400 with {"error": "..."} and changes nothing.
#pragma once

#include <string>

#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/gateway/Account.h"

namespace korvane::sandbox {

ApiReply HandleInboxApi(Account& account, const ApiRequest& request);

// The body GET /api/v1/inbox answers with the filter's messages.
std::string InboxJson(Account& account, const InboxFilter& filter);

}  // namespace korvane::sandbox
