// The gateway account the sandbox simulates: one user with a balance in
// euro cents, the jobs sent so far and the messages received, and the answer
// of every contract operation. Answers are plain text, as the gateway's are:
//   sends          "OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91"
//                  (+ " SendDate=..." when scheduled for later)
//   QueryBalance   "99.91"; QueryBalance2 "99.91 EUR"
//   inbox queries  "" (the sandbox receives no SMS)
//   job lists      one line per job, fields split by ";" or Trennzeichen
//   StornoOpenJob  "OK JobId=1002 Status=Cancelled Refund=0.09 Balance=100.00"
// Refusals (wrong credentials, no recipient, a date that is no date, a job
// that cannot be cancelled, too little balance) are faults.
//
// Thread-safe: the HTTP server calls Handle from its worker threads; one
// mutex guards all state.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DateText.h"
#include "RequestReader.h"

namespace korvane::sandbox {

struct Cents {
    std::int64_t value;
};

inline constexpr Cents DefaultStartBalance{10000};  // 100.00 EUR
inline constexpr Cents PricePerMessage{9};          // 0.09 EUR per recipient
inline constexpr std::size_t MaxMessagesShown = 1000;
inline constexpr std::int32_t FirstJobId = 1001;

// "12.34"
std::string FormatEuro(Cents amount);

struct AccountSettings {
    std::string user = "demo";
    std::string password = "demo";
    Cents startBalance = DefaultStartBalance;
};

// What one send request carried, for the log and the page. No password.
struct MessageSummary {
    std::string operation;
    std::string sender;
    std::string recipients;  // as sent, comma-separated when several
    std::string text;        // message text, plus link and data notes
};

// A received send request and what the sandbox answered.
struct ReceivedMessage {
    TimePoint received;
    MessageSummary message;
    bool accepted = false;
    std::string answer;  // the result text, or the fault text
};

struct Reply {
    bool fault = false;
    std::string text;                       // result, or faultstring
    std::string faultCode;                  // "Client" or "Server" when fault
    std::optional<MessageSummary> message;  // for send operations
};

// The summary of a send operation's arguments; nullopt for other operations.
std::optional<MessageSummary> SummarizeMessage(const Call& call);

class Account {
  public:
    explicit Account(AccountSettings settings);

    // Answers one call received at `now`.
    Reply Handle(const Call& call, TimePoint now);

    Cents Balance() const;
    const std::string& User() const noexcept { return settings_.user; }
    // Newest first, at most MaxMessagesShown.
    std::vector<ReceivedMessage> Messages() const;

  private:
    struct Job {
        std::int32_t id;
        std::string operation;
        TimePoint created;
        TimePoint sendAt;
        std::vector<std::string> recipients;
        std::string text;
        Cents cost;
        bool cancelled = false;
    };
    std::string Answer(const Call& call, TimePoint now);  // throws RequestError
    std::string Send(const Call& call, TimePoint now);
    std::string Storno(const Call& call, TimePoint now);
    std::string JobList(const Call& call, TimePoint now, bool withSeparatorAndId,
                        bool withStatus) const;
    static std::string Status(const Job& job, TimePoint now);

    const AccountSettings settings_;
    mutable std::mutex mutex_;
    Cents balance_;
    std::int32_t nextJobId_ = FirstJobId;
    std::vector<Job> jobs_;
    std::deque<ReceivedMessage> messages_;  // newest first
};

}  // namespace korvane::sandbox
