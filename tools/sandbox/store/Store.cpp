#include "tools/sandbox/store/Store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <nlohmann/json.hpp>

#include "service/text/Text.h"
#include "tools/sandbox/common/JsonText.h"

namespace korvane::sandbox {
namespace {

std::int64_t ToNanoseconds(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

TimePoint FromNanoseconds(std::int64_t ns) {
    return TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// ",n1,n2," of the normalised numbers, so one is found as ",n,".
std::string NumberIndex(std::string_view recipients) {
    std::string index = ",";
    for (const auto& item : SplitRecipients(recipients)) {
        const std::string n = NormalizedNumber(item);
        if (!n.empty()) index += n + ",";
    }
    return index;
}

// The text for LIKE '%...%' ESCAPE '\': its own wildcards matched literally.
std::string LikePattern(std::string_view text) {
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

constexpr const char* kSchema = R"sql(
CREATE TABLE account (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  balance_cents INTEGER NOT NULL,
  next_job_id INTEGER NOT NULL
);
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  operation TEXT NOT NULL,
  created_ns INTEGER NOT NULL,
  send_at_ns INTEGER NOT NULL,
  recipients TEXT NOT NULL,
  text TEXT NOT NULL,
  cost_cents INTEGER NOT NULL,
  cancelled INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_ns INTEGER NOT NULL,
  operation TEXT NOT NULL,
  job_id INTEGER,
  sender TEXT NOT NULL,
  recipients TEXT NOT NULL,
  numbers TEXT NOT NULL,
  text TEXT NOT NULL,
  accepted INTEGER NOT NULL,
  answer TEXT NOT NULL,
  injected INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX messages_by_job ON messages (job_id);
)sql";

// Added in schema version 2: the SMS the account received.
constexpr const char* kInboxSchema = R"sql(
CREATE TABLE inbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_ns INTEGER NOT NULL,
  sender TEXT NOT NULL,
  sender_number TEXT NOT NULL,
  recipient TEXT NOT NULL,
  recipient_number TEXT NOT NULL,
  text TEXT NOT NULL,
  fetched INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX inbox_by_received ON inbox (received_ns);
)sql";

// Added in schema version 3: what the view of one message shows beside its
// summary. Columns added with defaults, so older rows read as "not kept".
constexpr const char* kMessageViewSchema = R"sql(
ALTER TABLE messages ADD COLUMN sms_encoding TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN sms_length INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN sms_parts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN parameters TEXT NOT NULL DEFAULT '[]';
ALTER TABLE messages ADD COLUMN raw_request TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN raw_answer TEXT NOT NULL DEFAULT '';
)sql";

// [{"name": ..., "value": ...}, ...] as nlohmann::json's compact dump: written
// directly, as every message stores it; through the library only for text
// that is not well-formed UTF-8, whose bytes its dump replaces.
std::string ParametersJson(const std::vector<StoredParameter>& parameters) {
    std::string out;
    std::size_t size = 2;
    for (const auto& p : parameters) size += p.name.size() + p.value.size() + 24;
    out.reserve(size);
    out += '[';
    bool wellFormed = true;
    for (const auto& p : parameters) {
        if (out.size() > 1) out += ',';
        out += "{\"name\":";
        wellFormed = AppendJsonString(out, p.name);
        if (!wellFormed) break;
        out += ",\"value\":";
        wellFormed = AppendJsonString(out, p.value);
        if (!wellFormed) break;
        out += '}';
    }
    if (wellFormed) return out += ']';
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : parameters) list.push_back({{"name", p.name}, {"value", p.value}});
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<StoredParameter> ParametersFrom(const std::string& text) {
    std::vector<StoredParameter> parameters;
    const auto list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return parameters;
    for (const auto& p : list) {
        if (!p.is_object() || !p.contains("name") || !p.contains("value")) continue;
        if (!p["name"].is_string() || !p["value"].is_string()) continue;
        parameters.push_back({p["name"].get<std::string>(), p["value"].get<std::string>()});
    }
    return parameters;
}

// What korvane-sandbox's stores hold, version by version: the tables with
// their columns in order, and the indexes. A file with anything else (a
// table, view, trigger or index of its own) is not one of ours.
struct TableShape {
    const char* name;
    std::vector<std::string> columns;
};

const std::vector<TableShape>& TablesOfVersion(std::int64_t version) {
    static const std::vector<TableShape> kVersion1 = {
        {"account", {"id", "balance_cents", "next_job_id"}},
        {"jobs",
         {"id", "operation", "created_ns", "send_at_ns", "recipients", "text", "cost_cents",
          "cancelled"}},
        {"messages",
         {"id", "received_ns", "operation", "job_id", "sender", "recipients", "numbers", "text",
          "accepted", "answer", "injected"}},
    };
    static const std::vector<TableShape> kVersion2 = [] {
        auto tables = kVersion1;
        tables.push_back({"inbox",
                          {"id", "received_ns", "sender", "sender_number", "recipient",
                           "recipient_number", "text", "fetched"}});
        return tables;
    }();
    static const std::vector<TableShape> kVersion3 = [] {
        auto tables = kVersion2;
        auto& messages = tables[2].columns;
        for (const char* column : {"sms_encoding", "sms_length", "sms_parts", "parameters",
                                   "raw_request", "raw_answer"}) {
            messages.emplace_back(column);
        }
        return tables;
    }();
    return version == 1 ? kVersion1 : version == 2 ? kVersion2 : kVersion3;
}

std::vector<std::string> IndexesOfVersion(std::int64_t version) {
    if (version == 1) return {"messages_by_job"};
    return {"messages_by_job", "inbox_by_received"};
}

}  // namespace

std::string Preview(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = 0;
    while (true) {
        const std::size_t length =
            std::max<std::size_t>(korvane::soap::DecodeUtf8(text, cut).length, 1);
        if (cut + length > limit) break;
        cut += length;
    }
    return text.substr(0, cut) + "… (" + std::to_string(text.size()) + " bytes)";
}

// Binds parameters in order and reads columns of one prepared statement.
class Store::Query {
  public:
    Query(Store& store, const char* sql) : store_(store), stmt_(store.Prepare(sql)) {}
    ~Query() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& Bind(std::int64_t value) {
        Check(sqlite3_bind_int64(stmt_, ++bound_, value));
        return *this;
    }
    Query& Bind(std::string_view text) {
        Check(sqlite3_bind_text(stmt_, ++bound_, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Query& BindNull() {
        Check(sqlite3_bind_null(stmt_, ++bound_));
        return *this;
    }
    // True while there is a row.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) store_.Fail("a statement failed");
        return false;
    }
    void Run() {
        while (Step()) {
        }
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return text ? std::string(text,
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }

  private:
    void Check(int rc) {
        if (rc != SQLITE_OK) store_.Fail("a value could not be bound");
    }
    Store& store_;
    sqlite3_stmt* stmt_;
    int bound_ = 0;
};

Store::Store(const std::string& path, std::size_t keep, AccountState initial)
    : name_(path.empty() ? "the in-memory store" : "the store '" + path + "'"),
      keep_(static_cast<std::int64_t>(keep < 1 ? 1 : keep)) {
    // The store holds every message text and number: readable by its owner
    // only. SQLite gives the -wal and -shm files the database file's mode.
    if (!path.empty()) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
    // SQLite's count of the memory it uses takes a process-wide lock at
    // every allocation, and nothing here reads it. Only before SQLite
    // starts; later the call fails and changes nothing.
    [[maybe_unused]] static const int memoryCountOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(db);  // a handle comes back even on failure, for its message
    if (rc != SQLITE_OK) Fail("cannot be opened");
    sqlite3_extended_result_codes(db, 1);
    // Another sandbox on the same file: wait for its transaction, do not fail.
    sqlite3_busy_timeout(db, 5000);
    // A file that cannot be written would fail every request later.
    if (sqlite3_db_readonly(db, "main") == 1) throw StoreError(name_ + " is read-only");

    // What the file is, found by reading alone: a file that is not one of
    // our stores stays as it was, and so does one whose migration fails.
    const std::int64_t version = Recognize();
    if (version == 0) {
        CreateSchema(initial);
    } else if (version < StoreSchemaVersion) {
        Migrate(version);
    }
    if (!path.empty()) {
        Query journal(*this, "PRAGMA journal_mode=WAL");
        if (!journal.Step() || journal.Text(0) != "wal") Fail("cannot use a write-ahead log");
    }
    // In WAL mode NORMAL loses nothing when the process dies, only on a
    // power cut; FULL would sync the disk on every request.
    Execute("PRAGMA synchronous=NORMAL");
    Execute("PRAGMA foreign_keys=ON");
    if (!path.empty()) CheckpointInBackground(path);
}

// The log is copied into the database file (a checkpoint: reads, writes and
// two disk syncs) once it holds kCheckpointPages; done by the committing
// request, as SQLite does by itself, every request behind it would wait.
// So a thread does it on a connection of its own, without blocking the
// writer. Under steady writes the log cannot start over after such a
// checkpoint (new frames came meanwhile), so at kWriterPages the writer
// checkpoints too (what is left to copy), and the log starts over: it
// stays below about 16 MiB.
namespace {
constexpr int kCheckpointPages = 1000;
constexpr int kWriterPages = 4000;
}  // namespace

class Store::Checkpointer {
  public:
    // `db`: its own connection to the file; `writer`: the store's.
    Checkpointer(std::unique_ptr<sqlite3, DbClose> db, sqlite3* writer)
        : db_(std::move(db)), writer_(writer), thread_([this] { Run(); }) {}
    ~Checkpointer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wanted_.notify_one();
        thread_.join();
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // The WAL hook: called after each commit with the log's length.
    static int Committed(void* self, sqlite3*, const char*, int pages) {
        if (pages >= kCheckpointPages) {
            auto& c = *static_cast<Checkpointer*>(self);
            {
                std::lock_guard lock(c.mutex_);
                c.due_ = true;
            }
            c.wanted_.notify_one();
        }
        // The writer's own checkpoint, as wal_autocheckpoint would.
        if (pages >= kWriterPages) {
            sqlite3_wal_checkpoint_v2(static_cast<Checkpointer*>(self)->writer_, nullptr,
                                      SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        return SQLITE_OK;
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wanted_.wait(lock, [this] { return stop_ || due_; });
            if (stop_) return;
            due_ = false;
            lock.unlock();
            // PASSIVE: copies what no reader needs, never waits for a lock.
            sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                      nullptr);
            lock.lock();
        }
    }

    std::unique_ptr<sqlite3, DbClose> db_;
    sqlite3* writer_;
    std::mutex mutex_;
    std::condition_variable wanted_;
    bool due_ = false;
    bool stop_ = false;
    std::thread thread_;
};

void Store::CheckpointInBackground(const std::string& path) {
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &opened,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, DbClose> db(opened);
    if (rc != SQLITE_OK) return;  // SQLite's own checkpoints stay on
    checkpointer_ = std::make_unique<Checkpointer>(std::move(db), db_.get());
    // The hook replaces the automatic checkpoint.
    sqlite3_wal_hook(db_.get(), &Checkpointer::Committed, checkpointer_.get());
}

Store::~Store() {
    if (checkpointer_) sqlite3_wal_hook(db_.get(), nullptr, nullptr);
}

std::int64_t Store::PragmaInt(const char* pragma) {
    Query q(*this, pragma);
    return q.Step() ? q.Int(0) : 0;
}

std::int64_t Store::Recognize() {
    const std::int64_t version = PragmaInt("PRAGMA user_version");
    const std::int64_t id = PragmaInt("PRAGMA application_id");
    const auto notOurs = [&](const std::string& why) {
        throw StoreError(name_ + " is a database, but not one of korvane-sandbox (" + why + ")");
    };
    if (id != 0 && id != StoreApplicationId) notOurs("another program's application id");
    if (version == 0) {
        if (PragmaInt("SELECT count(*) FROM sqlite_schema") != 0) notOurs("it holds tables");
        return 0;
    }
    if (version < 1 || version > StoreSchemaVersion) {
        throw StoreError(name_ + " has schema version " + std::to_string(version) +
                         "; this korvane-sandbox reads version " +
                         std::to_string(StoreSchemaVersion));
    }
    std::vector<std::string> expected{"sqlite_sequence"};
    for (const auto& table : TablesOfVersion(version)) {
        expected.push_back(table.name);
        std::vector<std::string> columns;
        Query q(*this, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
        q.Bind(std::string_view(table.name));
        while (q.Step()) columns.push_back(q.Text(0));
        if (columns != table.columns) {
            notOurs("its table '" + std::string(table.name) + "' is not a store's");
        }
    }
    for (const auto& index : IndexesOfVersion(version)) expected.push_back(index);
    {
        Query q(*this, "SELECT type, name FROM sqlite_schema");
        while (q.Step()) {
            if (std::find(expected.begin(), expected.end(), q.Text(1)) == expected.end()) {
                notOurs("the " + q.Text(0) + " '" + korvane::soap::EscapeControlChars(q.Text(1)) +
                        "' is none of a store's");
            }
        }
    }
    const std::int64_t next = PragmaInt("SELECT next_job_id FROM account WHERE id = 1");
    if (next < 1 || next > INT32_MAX) notOurs("its next job number is out of range");
    return version;
}

void Store::CreateSchema(AccountState initial) {
    Transaction t(*this);
    {
        Query tables(*this, "SELECT count(*) FROM sqlite_schema");
        if (tables.Step() && tables.Int(0) != 0) {
            throw StoreError(name_ + " is a database, but not one of korvane-sandbox");
        }
    }
    Execute(kSchema);
    Execute(kInboxSchema);
    Execute(kMessageViewSchema);
    Query(*this, "INSERT INTO account (id, balance_cents, next_job_id) VALUES (1, ?, ?)")
        .Bind(initial.balanceCents)
        .Bind(initial.nextJobId)
        .Run();
    Execute(("PRAGMA user_version=" + std::to_string(StoreSchemaVersion)).c_str());
    Execute(("PRAGMA application_id=" + std::to_string(StoreApplicationId)).c_str());
    t.Commit();
}

// Each version's additions in turn, and everything else the store holds
// as it is: version 1 had no inbox and kept a job's text whole, version 2
// kept no parameters, SMS measure or raw exchange of a message. One
// transaction: a migration that fails leaves the file as it was (it is
// still in its own journal mode here).
void Store::Migrate(std::int64_t version) {
    Transaction t(*this);
    if (version < 2) CutToVersion2();
    if (version < 3) Execute(kMessageViewSchema);
    Execute(("PRAGMA user_version=" + std::to_string(StoreSchemaVersion)).c_str());
    Execute(("PRAGMA application_id=" + std::to_string(StoreApplicationId)).c_str());
    t.Commit();
}

// Version 2's inbox, and the fields version 1 kept beyond the cap cut.
void Store::CutToVersion2() {
    Execute(kInboxSchema);
    // A field a little over the cap is a preview already (its length noted).
    constexpr std::int64_t kOver = StoredFieldBytes + 64;
    // Statements are cached by their text's address, so these live on.
    static const std::vector<std::pair<std::string, std::string>> kCuts = [] {
        std::vector<std::pair<std::string, std::string>> cuts;
        for (const auto& [table, column] :
             {std::pair{"jobs", "text"}, std::pair{"jobs", "recipients"},
              std::pair{"messages", "text"}, std::pair{"messages", "sender"},
              std::pair{"messages", "recipients"}, std::pair{"messages", "answer"}}) {
            cuts.emplace_back(
                std::string("SELECT id, ") + column + " FROM " + table + " WHERE length(CAST(" +
                    column + " AS BLOB)) > ?",
                std::string("UPDATE ") + table + " SET " + column + " = ? WHERE id = ?");
        }
        return cuts;
    }();
    for (const auto& [select, update] : kCuts) {
        std::vector<std::pair<std::int64_t, std::string>> over;
        {
            Query q(*this, select.c_str());
            q.Bind(kOver);
            while (q.Step()) over.emplace_back(q.Int(0), q.Text(1));
        }
        for (const auto& [id, text] : over) {
            Query(*this, update.c_str()).Bind(Preview(text, StoredFieldBytes)).Bind(id).Run();
        }
    }
}

void Store::Fail(const std::string& what) const {
    std::string reason = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
    throw StoreError(name_ + " " + what + ": " + reason);
}

void Store::Execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_.get());
        sqlite3_free(error);
        throw StoreError(name_ + ": " + message);
    }
}

sqlite3_stmt* Store::Prepare(const char* sql) {
    auto& slot = statements_[sql];
    if (!slot) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK) {
            statements_.erase(sql);
            Fail("cannot prepare a statement");
        }
        slot.reset(stmt);
    }
    return slot.get();
}

// BEGIN, COMMIT and the savepoints run as prepared statements: they come
// with every request, and parsing them each time would cost more than running them.
Store::Transaction::Transaction(Store& store) : store_(store) {
    // IMMEDIATE takes the write lock at once, so two sandboxes on one file
    // wait for each other instead of failing half-way.
    Query(store_, "BEGIN IMMEDIATE").Run();
}

Store::Transaction::~Transaction() {
    if (!done_) sqlite3_exec(store_.db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Store::Transaction::Commit() {
    Query(store_, "COMMIT").Run();
    done_ = true;
}

Store::Savepoint::Savepoint(Store& store) : store_(store) { Query(store_, "SAVEPOINT call").Run(); }

Store::Savepoint::~Savepoint() {
    if (done_) return;
    sqlite3_exec(store_.db_.get(), "ROLLBACK TO call; RELEASE call", nullptr, nullptr, nullptr);
}

void Store::Savepoint::Release() {
    Query(store_, "RELEASE call").Run();
    done_ = true;
}

AccountState Store::Account() {
    Query q(*this, "SELECT balance_cents, next_job_id FROM account WHERE id = 1");
    if (!q.Step()) Fail("has no account");
    return {q.Int(0), static_cast<std::int32_t>(q.Int(1))};
}

void Store::SetAccount(const AccountState& state) {
    Query(*this, "UPDATE account SET balance_cents = ?, next_job_id = ? WHERE id = 1")
        .Bind(state.balanceCents)
        .Bind(state.nextJobId)
        .Run();
}

void Store::AddJob(const StoredJob& job) {
    Query(*this,
          "INSERT INTO jobs (id, operation, created_ns, send_at_ns, recipients, text, cost_cents, "
          "cancelled) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(job.id)
        .Bind(job.operation)
        .Bind(ToNanoseconds(job.created))
        .Bind(ToNanoseconds(job.sendAt))
        .Bind(JoinRecipients(job.recipients))
        .Bind(job.text)
        .Bind(job.costCents)
        .Bind(job.cancelled ? 1 : 0)
        .Run();
    Query(*this, "DELETE FROM jobs WHERE id <= ? - ?").Bind(job.id).Bind(keep_).Run();
}

// Columns: id, operation, created_ns, send_at_ns, recipients, text,
// cost_cents, cancelled.
StoredJob JobOf(const auto& q) {
    StoredJob job;
    job.id = static_cast<std::int32_t>(q.Int(0));
    job.operation = q.Text(1);
    job.created = FromNanoseconds(q.Int(2));
    job.sendAt = FromNanoseconds(q.Int(3));
    job.recipients = SplitRecipients(q.Text(4));
    job.text = q.Text(5);
    job.costCents = q.Int(6);
    job.cancelled = q.Int(7) != 0;
    return job;
}

std::optional<StoredJob> Store::Job(std::int32_t id) {
    Query q(*this,
            "SELECT id, operation, created_ns, send_at_ns, recipients, text, cost_cents, "
            "cancelled FROM jobs WHERE id = ?");
    q.Bind(id);
    if (!q.Step()) return std::nullopt;
    return JobOf(q);
}

std::vector<StoredJob> Store::Jobs() {
    Query q(*this,
            "SELECT id, operation, created_ns, send_at_ns, recipients, text, cost_cents, "
            "cancelled FROM jobs ORDER BY id");
    std::vector<StoredJob> jobs;
    while (q.Step()) jobs.push_back(JobOf(q));
    return jobs;
}

void Store::CancelJob(std::int32_t id) {
    Query(*this, "UPDATE jobs SET cancelled = 1 WHERE id = ?").Bind(id).Run();
}

void Store::AddMessage(const StoredMessage& m) {
    Query insert(
        *this,
        "INSERT INTO messages (received_ns, operation, job_id, sender, recipients, "
        "numbers, text, accepted, answer, injected, sms_encoding, sms_length, sms_parts, "
        "parameters, raw_request, raw_answer) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)");
    insert.Bind(ToNanoseconds(m.received)).Bind(m.operation);
    if (m.jobId) {
        insert.Bind(*m.jobId);
    } else {
        insert.BindNull();
    }
    insert.Bind(m.sender)
        .Bind(m.recipients)
        .Bind(NumberIndex(m.recipients))
        .Bind(m.text)
        .Bind(m.accepted ? 1 : 0)
        .Bind(m.answer)
        .Bind(m.injected ? 1 : 0)
        .Bind(m.encoding)
        .Bind(m.length)
        .Bind(m.parts)
        .Bind(ParametersJson(m.parameters))
        .Bind(m.rawRequest)
        .Bind(m.rawAnswer)
        .Run();
    // Ids only grow and only the oldest or all are removed, so the kept
    // messages are the ids above the newest minus keep.
    Query(*this, "DELETE FROM messages WHERE id <= ? - ?")
        .Bind(sqlite3_last_insert_rowid(db_.get()))
        .Bind(keep_)
        .Run();
}

namespace {

// The columns MessageOf reads, in its order; a listing leaves out the
// parameters and the raw exchange.
#define KORVANE_MESSAGE_COLUMNS                                                                \
    "m.id, m.received_ns, m.operation, m.job_id, m.sender, m.recipients, m.text, m.accepted, " \
    "m.answer, m.injected, j.send_at_ns, j.cancelled, j.cost_cents, m.sms_encoding, "          \
    "m.sms_length, m.sms_parts"
#define KORVANE_MESSAGE_FROM " FROM messages m LEFT JOIN jobs j ON j.id = m.job_id "

// Columns: id, received_ns, operation, job_id, sender, recipients, text,
// accepted, answer, injected, send_at_ns, cancelled, cost_cents (those three
// from the job), sms_encoding, sms_length, sms_parts.
StoredMessage MessageOf(const auto& q) {
    StoredMessage m;
    m.id = q.Int(0);
    m.received = FromNanoseconds(q.Int(1));
    m.operation = q.Text(2);
    if (!q.IsNull(3)) m.jobId = static_cast<std::int32_t>(q.Int(3));
    m.sender = q.Text(4);
    m.recipients = q.Text(5);
    m.text = q.Text(6);
    m.accepted = q.Int(7) != 0;
    m.answer = q.Text(8);
    m.injected = q.Int(9) != 0;
    if (!q.IsNull(10)) m.sendAt = FromNanoseconds(q.Int(10));
    m.cancelled = q.Int(11) != 0;
    if (!q.IsNull(12)) m.costCents = q.Int(12);
    m.encoding = q.Text(13);
    m.length = q.Int(14);
    m.parts = q.Int(15);
    return m;
}

}  // namespace

std::vector<StoredMessage> Store::Messages(const MessageFilter& filter, std::size_t* total) {
    // Statements are cached by their text's address: string literals.
    constexpr const char* kCount =
        "SELECT count(*) FROM messages m WHERE (?1 = '' OR instr(m.numbers, ?1) > 0) AND (?2 = '' "
        "OR m.text LIKE ?2 ESCAPE '\\') AND (?3 = '' OR m.operation = ?3) AND (?4 = '' OR m.sender "
        "LIKE ?4 ESCAPE '\\') AND (?5 IS NULL OR m.received_ns >= ?5) AND (?6 IS NULL OR "
        "m.received_ns <= ?6)";
    constexpr const char* kSelect =
        "SELECT " KORVANE_MESSAGE_COLUMNS KORVANE_MESSAGE_FROM
        "WHERE (?1 = '' OR instr(m.numbers, ?1) > 0) AND (?2 = '' OR m.text LIKE ?2 ESCAPE '\\') "
        "AND (?3 = '' OR m.operation = ?3) AND (?4 = '' OR m.sender LIKE ?4 ESCAPE '\\') AND (?5 "
        "IS NULL OR m.received_ns >= ?5) AND (?6 IS NULL OR m.received_ns <= ?6) ORDER BY m.id "
        "DESC LIMIT ?7 OFFSET ?8";
    const std::string to = filter.to.empty() ? "" : "," + NormalizedNumber(filter.to) + ",";
    const std::string text = filter.text.empty() ? "" : LikePattern(filter.text);
    const std::string from = filter.from.empty() ? "" : LikePattern(filter.from);
    const auto bind = [&](Query& q) {
        q.Bind(to).Bind(text).Bind(filter.operation).Bind(from);
        for (const auto& bound : {filter.since, filter.until}) {
            if (bound) {
                q.Bind(ToNanoseconds(*bound));
            } else {
                q.BindNull();
            }
        }
    };
    if (total) {
        Query count(*this, kCount);
        bind(count);
        *total = count.Step() ? static_cast<std::size_t>(count.Int(0)) : 0;
    }
    Query q(*this, kSelect);
    bind(q);
    q.Bind(static_cast<std::int64_t>(
               std::min<std::size_t>(filter.limit, static_cast<std::size_t>(INT64_MAX))))
        .Bind(static_cast<std::int64_t>(filter.offset));
    std::vector<StoredMessage> messages;
    std::size_t bytes = 0;
    while (bytes < filter.maxBytes && q.Step()) {
        messages.push_back(MessageOf(q));
        const StoredMessage& m = messages.back();
        bytes += m.text.size() + m.recipients.size() + m.sender.size() + m.answer.size();
    }
    return messages;
}

std::optional<StoredMessage> Store::MessageOfJob(std::int32_t jobId) {
    Query q(*this, "SELECT " KORVANE_MESSAGE_COLUMNS KORVANE_MESSAGE_FROM
                   "WHERE m.job_id = ? ORDER BY m.id DESC LIMIT 1");
    q.Bind(jobId);
    if (!q.Step()) return std::nullopt;
    return MessageOf(q);
}

std::optional<StoredMessage> Store::Message(std::int64_t id) {
    Query q(*this,
            "SELECT " KORVANE_MESSAGE_COLUMNS
            ", m.parameters, m.raw_request, m.raw_answer" KORVANE_MESSAGE_FROM "WHERE m.id = ?");
    q.Bind(id);
    if (!q.Step()) return std::nullopt;
    StoredMessage m = MessageOf(q);
    m.parameters = ParametersFrom(q.Text(16));
    m.rawRequest = q.Text(17);
    m.rawAnswer = q.Text(18);
    return m;
}

bool Store::DeleteMessage(std::int64_t id) {
    Query(*this, "DELETE FROM messages WHERE id = ?").Bind(id).Run();
    return sqlite3_changes(db_.get()) > 0;
}

#undef KORVANE_MESSAGE_COLUMNS
#undef KORVANE_MESSAGE_FROM

std::size_t Store::ClearMessages() {
    Query(*this, "DELETE FROM messages").Run();
    return static_cast<std::size_t>(sqlite3_changes(db_.get()));
}

StoredInboxMessage Store::AddInboxMessage(StoredInboxMessage m) {
    constexpr std::chrono::milliseconds kStep{1};
    m.received = TimePoint(std::chrono::floor<std::chrono::milliseconds>(m.received));
    if (m.arrivedNow) {
        // The newest one up to now: an SMS that named a later time of its
        // own does not push those that arrive into its future.
        Query newest(*this, "SELECT max(received_ns) FROM inbox WHERE received_ns <= ?");
        if (newest.Bind(ToNanoseconds(m.received)).Step() && !newest.IsNull(0)) {
            m.received = std::max(m.received, FromNanoseconds(newest.Int(0)) + kStep);
        }
    }
    while (true) {
        Query taken(*this, "SELECT 1 FROM inbox WHERE received_ns = ?");
        if (!taken.Bind(ToNanoseconds(m.received)).Step()) break;
        m.received += kStep;
    }
    Query(*this,
          "INSERT INTO inbox (received_ns, sender, sender_number, recipient, recipient_number, "
          "text, fetched) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .Bind(ToNanoseconds(m.received))
        .Bind(m.from)
        .Bind(NormalizedNumber(m.from))
        .Bind(m.to)
        .Bind(NormalizedNumber(m.to))
        .Bind(m.text)
        .Bind(m.fetched ? 1 : 0)
        .Run();
    m.id = sqlite3_last_insert_rowid(db_.get());
    // As for messages: ids only grow, so the newest keep are those above.
    Query(*this, "DELETE FROM inbox WHERE id <= ? - ?").Bind(m.id).Bind(keep_).Run();
    return m;
}

std::vector<StoredInboxMessage> Store::InboxMessages(const InboxFilter& filter,
                                                     std::size_t* total) {
    // Statements are cached by their text's address, so these live on.
    static const std::string kWhere =
        " WHERE (?1 = '' OR sender_number = ?1) AND (?2 = '' OR recipient_number = ?2) AND "
        "(?3 = '' OR text LIKE ?3 ESCAPE '\\') AND (?4 = 0 OR fetched = 0) AND "
        "(?5 IS NULL OR received_ns > ?5) AND (?6 IS NULL OR received_ns < ?6)";
    static const std::string kCount = "SELECT count(*) FROM inbox" + kWhere;
    // One statement per order, each read along inbox_by_received (which
    // holds the id after the time): an order chosen by a parameter would
    // sort the whole table first.
    static const std::string kSelectNewest =
        "SELECT id, received_ns, sender, recipient, text, fetched FROM inbox" + kWhere +
        " ORDER BY received_ns DESC, id DESC LIMIT ?7 OFFSET ?8";
    static const std::string kSelectOldest =
        "SELECT id, received_ns, sender, recipient, text, fetched FROM inbox" + kWhere +
        " ORDER BY received_ns, id LIMIT ?7 OFFSET ?8";
    const std::string text = filter.text.empty() ? "" : LikePattern(filter.text);
    const auto bind = [&](Query& q) {
        q.Bind(NormalizedNumber(filter.from))
            .Bind(NormalizedNumber(filter.to))
            .Bind(text)
            .Bind(filter.unreadOnly ? 1 : 0);
        for (const auto& bound : {filter.after, filter.before}) {
            if (bound) {
                q.Bind(ToNanoseconds(*bound));
            } else {
                q.BindNull();
            }
        }
    };
    if (total) {
        Query count(*this, kCount.c_str());
        bind(count);
        *total = count.Step() ? static_cast<std::size_t>(count.Int(0)) : 0;
    }
    Query q(*this, (filter.oldestFirst ? kSelectOldest : kSelectNewest).c_str());
    bind(q);
    q.Bind(static_cast<std::int64_t>(
               std::min<std::size_t>(filter.limit, static_cast<std::size_t>(INT64_MAX))))
        .Bind(static_cast<std::int64_t>(filter.offset));
    std::vector<StoredInboxMessage> list;
    std::size_t bytes = 0;
    while (bytes < filter.maxBytes && q.Step()) {
        StoredInboxMessage m;
        m.id = q.Int(0);
        m.received = FromNanoseconds(q.Int(1));
        m.from = q.Text(2);
        m.to = q.Text(3);
        m.text = q.Text(4);
        m.fetched = q.Int(5) != 0;
        bytes += m.from.size() + m.to.size() + m.text.size();
        list.push_back(std::move(m));
    }
    return list;
}

std::optional<StoredInboxMessage> Store::InboxMessage(std::int64_t id) {
    Query q(*this,
            "SELECT id, received_ns, sender, recipient, text, fetched FROM inbox WHERE id = ?");
    q.Bind(id);
    if (!q.Step()) return std::nullopt;
    StoredInboxMessage m;
    m.id = q.Int(0);
    m.received = FromNanoseconds(q.Int(1));
    m.from = q.Text(2);
    m.to = q.Text(3);
    m.text = q.Text(4);
    m.fetched = q.Int(5) != 0;
    return m;
}

bool Store::DeleteInboxMessage(std::int64_t id) {
    Query(*this, "DELETE FROM inbox WHERE id = ?").Bind(id).Run();
    return sqlite3_changes(db_.get()) > 0;
}

void Store::MarkInboxFetched(const std::vector<StoredInboxMessage>& messages) {
    for (const auto& m : messages) {
        Query(*this, "UPDATE inbox SET fetched = 1 WHERE id = ?").Bind(m.id).Run();
    }
}

std::size_t Store::ClearInbox() {
    Query(*this, "DELETE FROM inbox").Run();
    return static_cast<std::size_t>(sqlite3_changes(db_.get()));
}

}  // namespace korvane::sandbox
