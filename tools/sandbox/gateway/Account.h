// The gateway account the sandbox simulates: one user with a balance in
// euro cents, the jobs sent so far and the messages received, and the answer
// of every contract operation. Answers are plain text, as the gateway's are:
//   sends          "OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91", with
//                  " Parts=N" after the recipients for a text of more than one part
//                  (+ " SendDate=..." when scheduled for later)
//   QueryBalance   "99.91"; QueryBalance2 "99.91 EUR"
//   inbox queries  one line per received SMS (Inbox.h)
//   job lists      one line per job, fields split by ";" or Trennzeichen
//   StornoOpenJob  "OK JobId=1002 Status=Cancelled Refund=0.09 Balance=100.00"
// Refusals (wrong credentials, no recipient, a date that is no date, a job
// that cannot be cancelled, too little balance) are faults.
//
// All state lives in the Store: each request is one transaction, so what was
// answered is stored. Thread-safe: the HTTP server calls in from its worker
// threads; one mutex serialises every use of the store.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/sandbox/common/DateText.h"
#include "tools/sandbox/gateway/SmsText.h"
#include "tools/sandbox/soap/RequestReader.h"
#include "tools/sandbox/store/Store.h"

namespace korvane::sandbox {

struct Cents {
    std::int64_t value;
};

inline constexpr Cents DefaultStartBalance{10000};  // 100.00 EUR
inline constexpr Cents PricePerPart{9};             // 0.09 EUR per SMS part and recipient
inline constexpr std::int32_t FirstJobId = 1001;
// The account's own phone number: where received SMS go unless they name another.
inline constexpr const char* DefaultOwnNumber = "+4915199990000";

// "12.34"
std::string FormatEuro(Cents amount);
// "12.34", "12.5", "12": at most two decimals, not negative; nullopt otherwise.
std::optional<Cents> ParseEuro(std::string_view text);

struct AccountSettings {
    std::string user = "demo";
    std::string password = "demo";
    // A new store starts with this balance.
    Cents startBalance = DefaultStartBalance;
    // Set at start-up even when the store holds one already.
    bool setBalance = false;
    std::string storePath;  // empty: in memory
    std::size_t keep = DefaultKeep;
    std::string number = DefaultOwnNumber;
};

// What one send request carried, for the log. No password.
// What the store keeps of one message's text, sender, recipients and
// answer; of a request that was refused (a wrong password, an injected
// failure) the text only as a preview and the other fields shorter, with
// the length of what was cut (StoredFieldBytes, in Store.h, for an accepted one).
inline constexpr std::size_t RefusedPreviewBytes = 100;
inline constexpr std::size_t RefusedFieldBytes = 256;
// What the store keeps of a message's raw request and of its answer (head
// and body each), and of a refused one's.
inline constexpr std::size_t RawFieldBytes = 2 * StoredFieldBytes;
inline constexpr std::size_t RefusedRawBytes = 2 * 1024;

struct MessageSummary {
    std::string operation;
    std::string sender;
    std::string recipients;  // as sent, comma-separated when several
    std::string text;        // message text, plus link and data notes
    // Every parameter as text, the password masked, and the SMS text's
    // measure (what its cost follows).
    std::vector<StoredParameter> parameters;
    SmsLength sms;
};

// What a message type ("6", "18") means to the gateway, for the view:
// "normal, without sender id", "with sender id"; another value or none
// says so.
std::string MessageTypeMeaning(std::string_view sent);

struct Reply {
    bool fault = false;
    std::string text;                       // result, or faultstring
    std::string faultCode;                  // "Client" or "Server" when fault
    std::optional<MessageSummary> message;  // for send operations
};

// The summary of a send operation's arguments; nullopt for other operations.
std::optional<MessageSummary> SummarizeMessage(const Call& call);

// The HTTP exchange of one request, for the store: the request as it came
// (head and body), and what makes the answer's text from the reply. The
// secrets are masked on the way in.
struct RawExchange {
    std::string request;
    std::function<std::string(const Reply&)> answer;
};

class Account {
  public:
    // Opens the store; StoreError when it cannot be had.
    explicit Account(AccountSettings settings);

    // Answers one call received at `now`, and stores it if it is a send.
    Reply Handle(const Call& call, TimePoint now, const RawExchange& raw = {});
    // Stores a send whose answer was a rehearsed failure (the account is not
    // asked and does not change); `answer` is what the client was told,
    // `rawAnswer` the HTTP answer (none for a dropped connection).
    void RecordInjected(const Call& call, TimePoint now, const std::string& answer,
                        const std::string& rawRequest = {}, const std::string& rawAnswer = {});

    const std::string& User() const noexcept { return settings_.user; }
    Cents Balance();
    void SetBalance(Cents balance);

    // Newest first; `total` receives how many match before limit and offset.
    std::vector<StoredMessage> Messages(const MessageFilter& filter, std::size_t* total = nullptr);
    std::optional<StoredMessage> MessageOfJob(std::int32_t jobId);
    std::optional<StoredMessage> Message(std::int64_t id);
    bool DeleteMessage(std::int64_t id);
    std::size_t ClearMessages();

    const std::string& Number() const noexcept { return settings_.number; }
    std::optional<StoredJob> Job(std::int32_t id);
    // Stores received SMS in one transaction and tells the listener of each;
    // returns them with their ids.
    std::vector<StoredInboxMessage> Receive(std::vector<StoredInboxMessage> messages);
    std::vector<StoredInboxMessage> InboxMessages(const InboxFilter& filter,
                                                  std::size_t* total = nullptr);
    std::optional<StoredInboxMessage> InboxMessage(std::int64_t id);
    bool DeleteInboxMessage(std::int64_t id);
    std::size_t ClearInbox();
    // Called after each received SMS is stored, outside the account's lock.
    // Set before the account is shared between threads.
    void OnReceived(std::function<void(const StoredInboxMessage&)> listener) {
        onReceived_ = std::move(listener);
    }

  private:
    std::string Answer(const Call& call, TimePoint now);  // throws RequestError
    std::string Send(const Call& call, TimePoint now);
    std::string Storno(const Call& call, TimePoint now);
    std::string JobList(const Call& call, TimePoint now, bool withSeparatorAndId, bool withStatus);
    static std::string Status(const StoredJob& job, TimePoint now);
    // What `work` returns, done on the store in one transaction under the lock.
    template <class Work>
    auto Locked(Work work) {
        std::lock_guard lock(mutex_);
        Store::Transaction t(store_);
        auto result = work();
        t.Commit();
        return result;
    }

    const AccountSettings settings_;
    std::mutex mutex_;
    Store store_;
    std::function<void(const StoredInboxMessage&)> onReceived_;
};

}  // namespace korvane::sandbox
