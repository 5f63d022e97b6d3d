// What the JSON API's paths share (Api.cpp, InboxApi.cpp): the error that
// bad input raises, the JSON reply, and the checks on a request's query.
// For the API's own files only; nothing here has state.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/sandbox/api/Api.h"

namespace korvane::sandbox {

// Bad input from the client: 400 (or the status given) and nothing changed.
struct ApiError {
    int status;
    std::string message;
    std::string allow = {};  // the methods the path takes, for 405
};

ApiReply JsonReply(int status, const nlohmann::json& body);
// {"error": message} with the error's status, and Allow when it names methods.
ApiReply ErrorReply(const ApiError& error);
// The query parameter `name`: a whole number from 0 to max, else a 400.
std::size_t CountParameter(const std::string& name, const std::string& value, std::size_t max);
// A 400 when a listing's query names `name` a second time; `seen` holds
// the names read so far.
void RefuseRepeated(std::vector<std::string>& seen, const std::string& name);
// A listing's paging parameters: reads `limit` (0 to MaxMessageLimit) or
// `offset` into place; false when `name` is neither.
bool ReadPaging(const std::string& name, const std::string& value, std::size_t& limit,
                std::size_t& offset);
// A 400 for a path that takes no query parameter.
void RequireNoQuery(const ApiRequest& request);
// A 405 naming the methods the path takes ("GET, DELETE").
[[noreturn]] void NotAllowed(const std::string& allowed);

}  // namespace korvane::sandbox
