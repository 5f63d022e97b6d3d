// The library's promise on threads (korvane/Korvane.h): proxies made and
// used on many threads at once, one proxy per thread, against the real
// korvane-sandbox. Every call is answered, each once, with the thread's own
// text: no call sees another thread's request, answer or connection.
#include <gtest/gtest.h>
#include <korvane/Korvane.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"

namespace korvane::test {
namespace {

TEST(LibraryThreads, ManyThreadsWithAProxyEachAreEachAnsweredOnce) {
    constexpr int kThreads = 16;
    constexpr int kCalls = 10;
    SandboxProcess sandbox({"--user", kUser, "--password", kPassword, "--balance", "100000"});
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();

    std::mutex mutex;
    std::map<int, std::string> textOfJob;  // job number -> the text that made it
    std::vector<std::string> failures;
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                // Made on this thread, while the other threads make theirs.
                const auto proxy = NS_send::CreateSendSoapProxyForURL(sandbox.EndpointURL());
                for (int i = 0; i < kCalls; ++i) {
                    const std::string text = "T" + std::to_string(t) + "-" + std::to_string(i);
                    const std::string answer = proxy->SendText(
                        kUser, kPassword, "", "", "+4917000" + std::to_string(t), text, "6", "");
                    std::lock_guard lock(mutex);
                    const int job = JobIdOf(answer);
                    if (job < 0 || !textOfJob.emplace(job, text).second)
                        failures.push_back(text + ": " + answer);
                }
            } catch (const korvane::Exception& e) {
                std::lock_guard lock(mutex);
                failures.push_back("thread " + std::to_string(t) + ": " + e.what());
            }
        });
    }
    threads.clear();  // joins
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(textOfJob.size(), std::size_t{kThreads * kCalls});

    // What the sandbox received: each text once, under the job its answer named.
    const RawReply reply = Get(sandbox.Port(), "/api/v1/messages?limit=1000");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto list = nlohmann::json::parse(reply.body);
    EXPECT_EQ(list["total"], kThreads * kCalls);
    std::set<std::string> seen;
    for (const auto& message : list["messages"]) {
        const int job = message["jobId"];
        EXPECT_EQ(message["text"], textOfJob[job]) << "job " << job;
        EXPECT_TRUE(seen.insert(message["text"].get<std::string>()).second) << message["text"];
    }
}

}  // namespace
}  // namespace korvane::test
