// The sandbox's web page (GET /): the account and the messages received so
// far, newest first. It reloads itself, so a browser left open shows each
// message as it arrives. Every text from a request is HTML-escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Account.h"

namespace korvane::sandbox {

inline constexpr int PageRefreshSeconds = 2;

struct PageModel {
    std::string endpoint;  // "http://127.0.0.1:8088/send.asmx"
    std::string user;
    Cents balance;
    std::vector<ReceivedMessage> messages;  // newest first
};

std::string MessagePage(const PageModel& model);

}  // namespace korvane::sandbox
