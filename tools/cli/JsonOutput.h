// What --json writes: one JSON object per call, on one line.
//
//   {"operation": "SendText", "result": "..."}
//   {"operation": "SendText", "fault": {"code", "string", "actor", "detail"}}
//   {"operation": "SendText", "error": {"kind": "usage|transport|http|answer|cancelled",
//                                       "message": "...", "status": 404,
//                                       "requestSent": true, "detail": "..."}}
//
// "status" only for kinds http and answer (the status the answer came
// with); "operation" is null when none was given; "requestSent" false only
// when nothing of the request was written; "detail" (what came instead of a
// SOAP answer) where there is one.
// Texts come in program text (the locale's character set) and go out as
// UTF-8; bytes that are not valid there become U+FFFD, and the object then
// carries "invalidUtf8": true.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::cli {

// `text` as valid UTF-8: each byte of an invalid sequence replaced by
// U+FFFD; `replaced` set when one was.
std::string ValidUtf8(std::string_view text, bool& replaced);

std::string ResultJson(std::string_view operation, std::string_view result);
std::string FaultJson(std::string_view operation, std::string_view code, std::string_view string,
                      std::string_view actor, std::string_view detail);

// The members of "error"; a new member is a new field here.
struct ErrorFields {
    std::string_view kind;  // usage, transport, http, answer, cancelled
    std::string_view message;
    std::optional<int> status;  // kinds http and answer
    bool requestSent = true;    // false: nothing of the request was written
    std::string_view detail;    // "" for none
};

std::string ErrorJson(std::string_view operation, const ErrorFields& error);

}  // namespace korvane::cli
