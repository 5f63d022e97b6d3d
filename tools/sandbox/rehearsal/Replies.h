// Rehearsed replies: with --reply-after MS (or {"replyAfter": MS} posted to
// /api/v1/settings) every message the account sends gets an answer from each
// of its recipients MS milliseconds after it goes out (after its send date,
// for a scheduled one), with the text "Re: " and the message's first 20
// characters. A job cancelled by then gets none. Pending replies live in
// memory only: a restart forgets them.
//
// Thread-safe: the server's polling threads schedule while the scheduler's
// own thread delivers into the account.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "tools/sandbox/gateway/Account.h"

namespace korvane::sandbox {

inline constexpr std::chrono::milliseconds MaxReplyAfter{600'000};  // 10 minutes
inline constexpr std::size_t ReplyQuoteLength = 20;                 // characters

// "Re: " and the first 20 characters (code points) of the text.
std::string ReplyText(std::string_view text);

// "250": 0 to 600000 milliseconds; FaultInputError-like message in the exception.
std::chrono::milliseconds ParseReplyAfter(std::string_view text, std::string_view option);

// {"replyAfter": 250} or {"replyAfter": null}
std::string SettingsJson(std::optional<std::chrono::milliseconds> replyAfter);
// The setting a POSTed body leaves; members left out keep `current`.
std::optional<std::chrono::milliseconds> ReplyAfterFromJson(
    std::string_view json, std::optional<std::chrono::milliseconds> current);

class ReplyScheduler {
  public:
    // `fail` hears of a reply the store could not take.
    ReplyScheduler(Account& account, std::optional<std::chrono::milliseconds> after,
                   std::function<void(const std::string&)> fail);
    ~ReplyScheduler();
    ReplyScheduler(const ReplyScheduler&) = delete;
    ReplyScheduler& operator=(const ReplyScheduler&) = delete;

    std::optional<std::chrono::milliseconds> After() const;
    void SetAfter(std::optional<std::chrono::milliseconds> after);
    // A send the account accepted: its job and the text it carried.
    void Sent(const StoredJob& job, const std::string& text, TimePoint now);
    // A job was cancelled: the replies to it that are still to come are dropped.
    void Cancelled(std::int32_t jobId);
    // How many replies are still to come.
    std::size_t PendingReplies() const;

  private:
    struct Pending {
        std::int32_t jobId;
        std::string from;
        std::string text;
    };
    void Run(std::stop_token stop);

    Account& account_;
    const std::function<void(const std::string&)> fail_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::chrono::milliseconds> after_;
    std::multimap<TimePoint, Pending> pending_;
    std::jthread thread_;  // last: it uses the members above
};

}  // namespace korvane::sandbox
