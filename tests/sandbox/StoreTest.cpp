// korvane-sandbox with --db: what it answered is in the store when the
// process dies by SIGKILL in the middle of a load, and a restart on the same
// file goes on from there. Through the real process, its SOAP endpoint and
// its JSON API.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/TempFiles.h"

namespace korvane::test {
namespace {

// Each test gets its own TempDir and so its own database file. SandboxProcess instances started
// with Args() inside one test share that file, which is how a second process is made to carry on
// from the first one's store.
class SandboxStoreTest : public ::testing::Test {
  protected:
    // The options in `more` follow the fixed ones. Without --balance among them, a restarted
    // sandbox keeps the balance it finds in the store.
    std::vector<std::string> Args(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"--user",  kUser,  "--password",
                                      kPassword, "--db", dir_.Path() + "/sandbox.db"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir_;
};

TEST_F(SandboxStoreTest, EveryAnsweredRequestSurvivesSigkillMidLoad) {
    // 50.00 pays for 555 messages at 9 cents each, far more than the 60 answers waited for below.
    auto sandbox = std::make_unique<SandboxProcess>(Args({"--balance", "50.00"}));
    ASSERT_NE(sandbox->Port(), 0) << sandbox->FirstLine();

    // Guards `answered`. `stop` is read outside the lock, so it is atomic.
    std::mutex mutex;
    std::condition_variable answeredMore;
    std::set<int> answered;
    std::atomic<bool> stop = false;
    std::vector<std::thread> clients;
    clients.reserve(4);
    for (int c = 0; c < 4; ++c) {
        // `c` is copied because the loop goes on changing it. The rest is held by reference, so
        // the threads must be joined before `sandbox` is replaced.
        clients.emplace_back([&, c] {
            auto proxy = NS_send::CreateSendSoapProxy(false, sandbox->EndpointURL());
            for (int i = 0; !stop; ++i) {
                std::string answer;
                try {
                    answer = proxy->SendText(kUser, kPassword, "", "Last",
                                             "+49 170 " + std::to_string(c),
                                             "Nachricht " + std::to_string(i), "6", "");
                } catch (const std::exception&) {
                    return;  // the sandbox is gone
                }
                std::lock_guard lock(mutex);
                // An id is recorded only once its answer has arrived, so the set holds just the
                // jobs a client was told about.
                answered.insert(JobIdOf(answer));
                answeredMore.notify_all();
            }
        });
    }
    {
        std::unique_lock lock(mutex);
        answeredMore.wait(lock, [&] { return answered.size() >= 60; });
    }
    // Killed while the clients keep sending: some request is in flight.
    EXPECT_EQ(sandbox->Stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    // After the joins no thread touches `sandbox` or `answered`, so both can be used below without
    // the lock.
    for (auto& t : clients) t.join();

    sandbox = std::make_unique<SandboxProcess>(Args());
    ASSERT_NE(sandbox->Port(), 0) << sandbox->FirstLine();
    const RawReply reply = Get(sandbox->Port(), "/api/v1/messages?limit=10000");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto list = nlohmann::json::parse(reply.body);
    std::set<int> stored;
    // The set is sorted, so its last element is the highest stored id, which the final check
    // builds on.
    for (const auto& m : list.at("messages")) stored.insert(m.at("jobId").get<int>());
    for (int id : answered) EXPECT_TRUE(stored.contains(id)) << "job " << id << " was lost";
    // A request may have been stored and not answered; never the reverse.
    EXPECT_GE(stored.size(), answered.size());

    // The balance paid for exactly the stored jobs, and the numbers go on.
    auto proxy = NS_send::CreateSendSoapProxy(false, sandbox->EndpointURL());
    // In cents. 60 stored jobs cost 540 and leave 4460, shown as "44.60"; 111 jobs cost 999 and
    // leave 4001, where the added zero gives "40.01". The query has to come before the next
    // SendText, which costs money too.
    const auto paid = static_cast<int>(stored.size()) * 9;
    EXPECT_EQ(proxy->QueryBalance(kUser, kPassword), std::to_string((5000 - paid) / 100) + "." +
                                                         (((5000 - paid) % 100) < 10 ? "0" : "") +
                                                         std::to_string((5000 - paid) % 100));
    EXPECT_EQ(JobIdOf(proxy->SendText(kUser, kPassword, "", "", "+49 170 9", "danach", "6", "")),
              *stored.rbegin() + 1);
}

TEST_F(SandboxStoreTest, ABalanceGivenAtStartReplacesTheStoredOne) {
    {
        // The inner scope ends the first SandboxProcess before the second one is started on the
        // same file.
        SandboxProcess first(Args({"--balance", "0.05"}));
        ASSERT_NE(first.Port(), 0) << first.FirstLine();
        auto proxy = NS_send::CreateSendSoapProxy(false, first.EndpointURL());
        EXPECT_EQ(proxy->QueryBalance(kUser, kPassword), "0.05");
    }
    SandboxProcess again(Args({"--balance", "7"}));
    auto proxy = NS_send::CreateSendSoapProxy(false, again.EndpointURL());
    EXPECT_EQ(proxy->QueryBalance(kUser, kPassword), "7.00");
    const RawReply account = Get(again.Port(), "/api/v1/account");
    // The JSON API gives the balance as a number, where SOAP gives the text "7.00".
    EXPECT_EQ(nlohmann::json::parse(account.body).at("balance"), 7.0) << account.body;
    EXPECT_EQ(account.body.find(kPassword), std::string::npos);
}

TEST(SandboxOptionsTest, BadStoreOptionsAreUsageErrors) {
    // Each entry is one option and its bad value; args[0] is also the name the error message must
    // begin with.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--balance", "1.234"},
                                                 {"--balance", "-1"},
                                                 {"--balance", ""},
                                                 {"--keep", "0"},
                                                 {"--keep", "many"},
                                                 {"--db", ""}}) {
        const ProcessResult run = RunProcess(KORVANE_SANDBOX_PATH, args);
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args[1];
        EXPECT_NE(run.err.find("korvane-sandbox: " + args[0]), std::string::npos) << run.err;
    }
    // The option is well formed here but the file cannot be made, as /proc takes no new
    // directories, even from root. That is exit code 1, not the 2 of a usage error.
    const ProcessResult unreadable =
        RunProcess(KORVANE_SANDBOX_PATH, {"--port", "0", "--db", "/proc/no-such-dir/x.db"});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_NE(unreadable.err.find("the store '/proc/no-such-dir/x.db' cannot be opened"),
              std::string::npos)
        << unreadable.err;
}

TEST_F(SandboxStoreTest, TheStoreAndItsLogAreTheOwnersAlone) {
    SandboxProcess sandbox(Args());
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
    auto proxy = NS_send::CreateSendSoapProxy(false, sandbox.EndpointURL());
    // In a new store the first job gets number 1001. The message also makes sure something has
    // been written before the files are looked at.
    ASSERT_EQ(JobIdOf(proxy->SendText(kUser, kPassword, "", "", "+49 170 1", "privat", "6", "")),
              1001);
    // While it runs, the write-ahead log and its index exist too.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = dir_.Path() + "/sandbox.db" + suffix;
        // The word struct is needed, because the function stat hides the type of the same name.
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group and others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
}

}  // namespace
}  // namespace korvane::test
