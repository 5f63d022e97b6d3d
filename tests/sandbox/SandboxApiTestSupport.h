// What the in-process tests of the JSON API share: the account they make
// (the test account, its store in memory or in a file) and one call of
// HandleApi with its answer parsed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "tests/sandbox/SandboxTestSupport.h"
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/gateway/Account.h"

namespace korvane::test {

inline sandbox::AccountSettings Settings(std::string storePath = {},
                                         std::size_t keep = sandbox::DefaultKeep) {
    sandbox::AccountSettings s;
    s.user = kUser;
    s.password = kPassword;
    s.storePath = std::move(storePath);
    s.keep = keep;
    return s;
}

struct Answer {
    int status;
    nlohmann::json body;
};

// HandleApi on the account, with the rehearsals at their defaults, no log
// and no event stream.
inline sandbox::ApiReply HandleApi(sandbox::Account& account, const sandbox::ApiRequest& request) {
    sandbox::FaultInjector faults;
    sandbox::ReplyScheduler replies(account, std::nullopt, [](const std::string&) {});
    sandbox::ApiContext context{account,
                                faults,
                                replies,
                                [](const std::string&) {},
                                [](const std::string&) {},
                                [] { return std::size_t{0}; }};
    return sandbox::HandleApi(context, request);
}

// Every API answer is JSON, whatever its status.
inline Answer CallApi(sandbox::Account& account, sandbox::ApiRequest request) {
    const sandbox::ApiReply reply = HandleApi(account, request);
    EXPECT_EQ(reply.contentType, "application/json");
    return {reply.status, nlohmann::json::parse(reply.body)};
}

}  // namespace korvane::test
