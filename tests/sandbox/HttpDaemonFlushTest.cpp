// The HTTP daemon's flush: an answer whose work is not durable yet waits for
// a call of the flush hook that began once it was put aside, and is asked
// again then, so a request that comes in while a flush runs waits for the
// next one; an answer whose work was lost is not sent. Against a daemon in
// this process on 127.0.0.1, with hooks that record what they saw.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sandbox/RawHttp.h"
#include "tools/sandbox/http/HttpDaemon.h"

namespace korvane::test {
namespace {

using namespace korvane::sandbox;

class HttpDaemonFlushTest : public ::testing::Test {
  protected:
    // Each answer's body is the number of requests handled with it; its
    // work counts as durable once a flush that began after it is done (and
    // as lost when flushes fail). Each completed flush records how many
    // requests had been handled when it began.
    void Start(bool flushSucceeds) {
        daemon_ = std::make_unique<HttpDaemon>(HttpDaemonSettings{
            .maxBodyBytes = 1024,
            .threads = 2,
            .handle =
                [this, flushSucceeds](const HttpRequest&) {
                    HttpOutcome outcome;
                    std::lock_guard lock(mutex_);
                    const int n = ++handled_;
                    outcome.response = {200, "text/plain", std::to_string(n), {}};
                    outcome.durable = [this, n, flushSucceeds]() -> std::optional<bool> {
                        if (!FlushedAfter(n)) return std::nullopt;
                        return flushSucceeds;
                    };
                    changed_.notify_all();
                    return outcome;
                },
            .refuseTooLarge =
                [](const HttpRequest&) {
                    return HttpResponse{413, "", "", {}};
                },
            .flush =
                [this] {
                    std::unique_lock lock(mutex_);
                    const int began = handled_;
                    ++flushesBegun_;
                    changed_.notify_all();
                    // The first flush lasts until a second request came in.
                    if (flushesDone_.empty()) {
                        changed_.wait(lock, [&] { return handled_ >= wantedDuringFirst_; });
                    }
                    flushesDone_.push_back(began);
                },
        });
        port_ = daemon_->Bind("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
        server_ = std::thread([this] { daemon_->Serve(); });
    }

    void TearDown() override {
        if (daemon_) daemon_->Stop();
        if (server_.joinable()) server_.join();
    }

    RawReply Ask() { return Get(port_, "/"); }

    // True when a flush that began after `n` requests had been handled is done.
    bool FlushedAfter(int n) {
        std::lock_guard lock(mutex_);
        for (int began : flushesDone_) {
            if (began >= n) return true;
        }
        return false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int handled_ = 0;
    int flushesBegun_ = 0;
    int wantedDuringFirst_ = 2;
    std::vector<int> flushesDone_;
    std::unique_ptr<HttpDaemon> daemon_;
    int port_ = 0;
    std::thread server_;
};

TEST_F(HttpDaemonFlushTest, ARequestThatComesDuringAFlushWaitsForTheNext) {
    Start(true);
    RawReply first;  // written by the client thread
    std::thread client([&] { first = Ask(); });
    {
        // The first request's flush has begun; it now waits for the second.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return flushesBegun_ >= 1; });
    }
    RawReply second = Ask();
    client.join();
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    for (const RawReply* reply : {&first, &second}) {
        const int n = std::stoi(reply->body);
        EXPECT_TRUE(FlushedAfter(n)) << "answer " << n << " went out before its flush";
    }
    std::lock_guard lock(mutex_);
    EXPECT_EQ(flushesDone_.size(), 2u) << "the second request joined the first flush";
}

TEST_F(HttpDaemonFlushTest, AFailedFlushLeavesItsRequestsUnanswered) {
    wantedDuringFirst_ = 1;
    Start(false);
    const RawReply reply = Ask();
    EXPECT_EQ(reply.status, 0) << reply.head;
    EXPECT_TRUE(FlushedAfter(1));
}

}  // namespace
}  // namespace korvane::test
