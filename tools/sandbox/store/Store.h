// The sandbox's store: the account's balance and next job number, the jobs
// sent and the messages received, in SQLite. A file (WAL journal) keeps them
// across restarts; without one the database lives in memory, through the
// same code. At most `keep` messages and `keep` jobs are kept, the oldest
// pruned as new ones come. The schema's version is the database's
// user_version, so a later version can tell what it opens.
//
// Not thread-safe: the account serialises every use. A Transaction groups
// one request's reads and writes; what it wrote is on disk (as far as the
// process is concerned) once Commit() returns.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/sandbox/common/DateText.h"
#include "tools/sandbox/common/PhoneNumbers.h"

namespace korvane::sandbox {

inline constexpr int StoreSchemaVersion = 3;
inline constexpr std::size_t DefaultKeep = 1000;
// What the store keeps of one field of an accepted message or a job (its
// text, sender, recipients, answer): see Preview.
inline constexpr std::size_t StoredFieldBytes = 8 * 1024;
// A store of korvane-sandbox says so in its header (PRAGMA application_id):
// "Korv". Stores made before it was set have 0 there.
inline constexpr std::int32_t StoreApplicationId = 0x4B6F7276;

// At most `limit` bytes of `text`, cut at a character's start, and when cut,
// how long it was ("… (12345 bytes)"): what the store keeps of a field.
std::string Preview(const std::string& text, std::size_t limit);

// The store cannot be opened or used; the text names the file and the reason.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct StoredJob {
    std::int32_t id = 0;
    std::string operation;
    TimePoint created;
    TimePoint sendAt;
    std::vector<std::string> recipients;
    std::string text;
    std::int64_t costCents = 0;
    bool cancelled = false;
};

// One parameter of a stored request, as text; a password's value is masked.
struct StoredParameter {
    std::string name;
    std::string value;
};

// A received send request and what the sandbox answered. No password.
struct StoredMessage {
    std::int64_t id = 0;  // grows with every message, newest highest
    TimePoint received;
    std::string operation;
    std::optional<std::int32_t> jobId;  // accepted sends
    std::string sender;
    std::string recipients;  // as sent, comma-separated when several
    std::string text;        // message text, plus link and data notes
    bool accepted = false;
    std::string answer;     // the result text, or the fault text
    bool injected = false;  // the answer was a rehearsed failure, not the account's
    // From the message's job, when it has one.
    std::optional<TimePoint> sendAt;
    bool cancelled = false;
    std::optional<std::int64_t> costCents;
    // The SMS text as the network carries it (SmsText.h): "GSM 7-bit" or
    // "UCS-2", its length in that encoding's units and its parts; empty and
    // 0 for messages stored before they were kept.
    std::string encoding;
    std::int64_t length = 0;
    std::int64_t parts = 0;
    // Every parameter of the operation in declaration order, and the HTTP
    // exchange (head and body) with its secrets masked. Read only for one
    // message (Store::Message), not for listings.
    std::vector<StoredParameter> parameters;
    std::string rawRequest;
    std::string rawAnswer;
};

struct MessageFilter {
    std::string to;                  // one recipient, compared without spaces, "-", "/", "(", ")"
    std::string from;                // part of the sender, ASCII letters in either case
    std::string text;                // part of the text, ASCII letters in either case
    std::string operation;           // exactly
    std::optional<TimePoint> since;  // received at or after
    std::optional<TimePoint> until;  // received at or before
    std::size_t limit = 100;
    std::size_t offset = 0;
    // No further message once those read hold this many bytes of text,
    // sender, recipients and answer (the one that passes it included).
    std::size_t maxBytes = SIZE_MAX;
};

// An SMS the account received (put in through the API, --inbox-file or a
// rehearsed reply), as the six receiving operations hand it out.
struct StoredInboxMessage {
    std::int64_t id = 0;  // grows with every message, newest highest
    // Whole milliseconds, and no two SMS in the store share one.
    TimePoint received;
    // `received` is when the SMS came (it named no time of its own): the
    // store makes it later than every SMS it holds up to that time, so that
    // received times grow with each arrival and a poller asking for what
    // came after the last time it saw misses none.
    bool arrivedNow = false;
    std::string from;
    std::string to;
    std::string text;
    bool fetched = false;  // handed out by GetNewRecivedSMS(2) already
};

struct InboxFilter {
    std::string from;  // one number, compared as MessageFilter::to is
    std::string to;
    std::string text;  // part of the text, ASCII letters in either case
    bool unreadOnly = false;
    std::optional<TimePoint> after;   // received strictly after
    std::optional<TimePoint> before;  // received strictly before
    bool oldestFirst = false;
    std::size_t limit = SIZE_MAX;
    std::size_t offset = 0;
    // No further message once those read hold this many bytes of text and
    // numbers (the one that passes it included), as for MessageFilter.
    std::size_t maxBytes = SIZE_MAX;
};

struct AccountState {
    std::int64_t balanceCents = 0;
    std::int32_t nextJobId = 0;
};

class Store {
  public:
    // path: the database file, created when missing; empty: in memory.
    // A new store starts with `initial`; `keep` is at least 1.
    Store(const std::string& path, std::size_t keep, AccountState initial);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    class Transaction {
      public:
        explicit Transaction(Store& store);
        ~Transaction();  // rolls back unless committed
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void Commit();

      private:
        Store& store_;
        bool done_ = false;
    };

    AccountState Account();
    void SetAccount(const AccountState& state);

    void AddJob(const StoredJob& job);
    std::optional<StoredJob> Job(std::int32_t id);
    // Oldest first.
    std::vector<StoredJob> Jobs();
    void CancelJob(std::int32_t id);

    void AddMessage(const StoredMessage& message);
    // Newest first; `total` receives how many match before limit and offset.
    std::vector<StoredMessage> Messages(const MessageFilter& filter, std::size_t* total = nullptr);
    std::optional<StoredMessage> MessageOfJob(std::int32_t jobId);
    // The message with that id, its parameters and raw exchange included.
    std::optional<StoredMessage> Message(std::int64_t id);
    // False when there is no message with that id.
    bool DeleteMessage(std::int64_t id);
    // The number of messages removed.
    std::size_t ClearMessages();

    // Stores the message and returns it with its id and its received time:
    // cut to the millisecond, after the newest one held when it arrivedNow,
    // and moved to the next free millisecond when another SMS has it.
    StoredInboxMessage AddInboxMessage(StoredInboxMessage message);
    // Newest first unless the filter asks otherwise; `total` as for Messages.
    std::vector<StoredInboxMessage> InboxMessages(const InboxFilter& filter,
                                                  std::size_t* total = nullptr);
    std::optional<StoredInboxMessage> InboxMessage(std::int64_t id);
    // Marks these messages as fetched.
    void MarkInboxFetched(const std::vector<StoredInboxMessage>& messages);
    bool DeleteInboxMessage(std::int64_t id);
    std::size_t ClearInbox();

  private:
    struct DbClose {
        void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
    };
    struct StmtFinalize {
        void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
    };
    using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalize>;
    class Query;

    void Execute(const char* sql);
    // The prepared statement for `sql` (a string literal), reset and ready.
    sqlite3_stmt* Prepare(const char* sql);
    [[noreturn]] void Fail(const std::string& what) const;
    // The schema version of a store of ours (0 for an empty file), or a
    // StoreError for any other file; reads only.
    std::int64_t Recognize();
    std::int64_t PragmaInt(const char* sql);
    void CreateSchema(AccountState initial);
    // Brings a store of an older version (1 or 2) to this one.
    void Migrate(std::int64_t version);
    void CutToVersion2();

    std::string name_;  // for messages
    std::unique_ptr<sqlite3, DbClose> db_;
    std::unordered_map<const char*, StmtPtr> statements_;
    const std::int64_t keep_;
};

}  // namespace korvane::sandbox
