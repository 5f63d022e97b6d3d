// What --json writes: one JSON object per call, on one line.
//
//   {"operation": "SendText", "result": "..."}
//   {"operation": "SendText", "fault": {"code", "string", "actor", "detail"}}
//   {"operation": "SendText", "error": {"kind": "usage|transport|http|answer|cancelled",
//                                       "message": "...", "status": 404, "detail": "..."}}
//
// "status" only for kinds http and answer (the status the answer came with),
// "detail" (what came instead of an answer) where there is one; "operation"
// is null when none was given.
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
std::string ErrorJson(std::string_view operation, std::string_view kind, std::string_view message,
                      std::optional<int> status, std::string_view detail = {});

}  // namespace korvane::cli
