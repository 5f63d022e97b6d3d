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
// All state lives in the Store: each request is one transaction, or, with
// groupCommits, a savepoint in one that Save() commits for many requests at
// once; either way what was answered is stored. Thread-safe: the HTTP
// server calls in from its worker threads; one mutex serialises every use of
// the store.
#pragma once

#include <atomic>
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
    // With a store file: the writes of Handle and RecordInjected stay in one
    // open transaction until Save(), so that the requests of a busy moment
    // share one commit. Whoever answers for them waits for Save() first
    // (Unsaved() says whether there is anything to wait for). Other writes
    // commit at once, and with them whatever is open.
    bool groupCommits = false;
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
    // Commits what is open: a stop keeps what the requests did.
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Commits the writes that wait; StoreError when that fails (they are
    // lost then, and their requests must not be answered as done).
    void Save();
    // Commit groups are numbered from 1. GroupSeen() is the newest group
    // that the calling thread's calls worked in or read from since it last
    // called ForgetGroupSeen(); 0 when everything they touched was
    // committed. An answer made from those calls may go out once
    // Durable(GroupSeen()) is true; false: that group's commit failed.
    static void ForgetGroupSeen() noexcept;
    static std::uint64_t GroupSeen() noexcept;
    // nullopt while the group is open.
    std::optional<bool> Durable(std::uint64_t group) const;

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
    Reply HandleLocked(const Call& call, TimePoint now, const RawExchange& raw);
    std::string Answer(const Call& call, TimePoint now);  // throws RequestError
    std::string Send(const Call& call, TimePoint now);
    std::string Storno(const Call& call, TimePoint now);
    std::string JobList(const Call& call, TimePoint now, bool withSeparatorAndId, bool withStatus);
    static std::string Status(const StoredJob& job, TimePoint now);
    // What `work` returns, done on the store under the lock in one
    // transaction: its own, committed before this returns; or, for a call
    // that may join the group when commits are grouped, a savepoint in the
    // group's open transaction, which Save() commits.
    template <class Work>
    auto Locked(Work work, bool mayJoinGroup = false) {
        std::lock_guard lock(mutex_);
        if (mayJoinGroup && settings_.groupCommits && !settings_.storePath.empty()) {
            // The group's first call needs no savepoint: undoing the group
            // undoes it alone.
            const bool first = !group_;
            if (first) {
                group_.emplace(store_);
                ++groupNumber_;
                groupWrote_ = false;
            }
            const std::int64_t before = store_.Changes();
            std::optional<Store::Savepoint> step;
            if (!first) step.emplace(store_);
            try {
                auto result = work();
                if (step) step->Release();
                if (store_.Changes() != before) {
                    groupWrote_ = true;
                } else if (!groupWrote_) {
                    SaveLocked();  // it only read: no lock on the file is kept for nothing
                }
                NoteGroupLocked();
                return result;
            } catch (...) {
                if (first) {
                    group_.reset();  // rolled back: nothing else was in it
                    finished_.store(groupNumber_, std::memory_order_release);
                }
                throw;
            }
        }
        SaveLocked();
        Store::Transaction t(store_);
        auto result = work();
        t.Commit();
        return result;
    }
    // What `read` returns, read from the store under the lock, the open
    // group (if any) noted as what the answer saw.
    template <class Read>
    auto ReadLocked(Read read) {
        std::lock_guard lock(mutex_);
        auto result = read();
        NoteGroupLocked();
        return result;
    }
    void SaveLocked();
    // The open group, if any, as the calling thread's GroupSeen().
    void NoteGroupLocked() noexcept;

    const AccountSettings settings_;
    std::mutex mutex_;
    Store store_;
    std::optional<Store::Transaction> group_;  // open while writes wait for Save()
    std::uint64_t groupNumber_ = 0;            // the open group's, or the last one's
    bool groupWrote_ = false;
    std::atomic<std::uint64_t> finished_{0};  // groups up to this one are committed or failed
    std::atomic<bool> anyFailed_{false};
    mutable std::mutex failedMutex_;
    std::vector<std::uint64_t> failed_;  // the groups whose commit failed
    std::function<void(const StoredInboxMessage&)> onReceived_;
};

}  // namespace korvane::sandbox
