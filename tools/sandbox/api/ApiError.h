// The API's one error type and its one JSON error body, used by every path
// under /api/v1/ and by the server's refusals of requests meant for it.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/sandbox/api/Api.h"

namespace korvane::sandbox {

// A request the API refuses: its status (400 unless another fits) and, for
// 405, the methods the path takes. Nothing has changed when it is thrown.
class ApiError : public std::runtime_error {
  public:
    ApiError(int status, const std::string& message, std::string allow = {})
        : std::runtime_error(message), status_(status), allow_(std::move(allow)) {}
    int Status() const { return status_; }
    const std::string& Allow() const { return allow_; }

  private:
    int status_;
    std::string allow_;
};

// `body` as JSON with the status; invalid UTF-8 from a request is replaced.
ApiReply JsonReply(int status, const nlohmann::json& body);
// {"error": message} with the status and `headers` (before the API's own).
ApiReply JsonError(int status, std::string_view message,
                   std::vector<std::pair<std::string, std::string>> headers = {});
// The answer to an ApiError: Allow added when it names methods.
ApiReply ErrorReply(const ApiError& error);

}  // namespace korvane::sandbox
