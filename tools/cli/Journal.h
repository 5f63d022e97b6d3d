// The journal of a --batch run (--journal FILE): what became of each line,
// kept so that a run killed half-way can be run again without sending a
// line twice. JSON lines, readable by a person:
//
//   {"journal":"korvane-cli batch","version":1,"batch":"calls.jsonl","lines":1000,"sha256":"..."}
//   {"line":3,"state":"sending"}
//   {"line":3,"state":"answered","output":{"operation":"SendText","result":"..."}}
//
// The first line names the batch file: its digest and line count tie the
// journal to that content. Then, per input line, "sending" right before its
// request goes out and one of "answered" (the gateway's answer: a result,
// a fault, an HTTP status), "not-sent" (nothing of the request was written)
// or "unknown" (it went out, no usable answer came back), each with the
// line's output as standard output shows it. A "sending" without a later
// state is unknown too: the run ended while the call was in flight. Later
// runs append; the last entry of a line counts.
//
// Every entry is written and flushed to the disk (fdatasync) before Record
// returns. The file is locked (flock) while open, so two runs cannot share
// it. Record may be called from several threads.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <stdexcept>

namespace korvane::cli {

enum class LineState { Sending, Answered, NotSent, Unknown };

// What the journal tells about one line.
struct JournalEntry {
    LineState state = LineState::Sending;
    std::string output;  // the JSON line written for it; "" for Sending
};

class Journal {
  public:
    // Opens the journal at `path` for the batch file `batchName` whose whole
    // content is `batchContent` (`lines` lines), creating it when missing or
    // empty. UsageError when it cannot be opened or locked, is no journal,
    // or belongs to another batch (other content, changed lines).
    Journal(const std::string& path, const std::string& batchName, std::string_view batchContent,
            long lines);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The last entry of each line from earlier runs, by line number.
    const std::map<long, JournalEntry>& Earlier() const noexcept { return earlier_; }

    // Appends one entry and waits until it is on the disk. JournalError when
    // it cannot be written.
    void Record(long line, LineState state, std::string_view output = {});

    ~Journal();

  private:
    void Write(std::string_view text);  // Append and Sync
    void Append(std::string_view text);
    void Sync();
    // Fills earlier_ from the complete lines `text`; UsageError for a
    // journal of another batch or an entry that is none.
    void ReadEntries(const std::string& text, const std::string& digest, long lines);

    std::string path_;
    int fd_ = -1;  // owned: closed (and so unlocked) by the destructor
    std::mutex mutex_;
    std::map<long, JournalEntry> earlier_;
};

// The journal cannot be written: the batch cannot go on safely.
class JournalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The name an entry gives the state ("answered", ...).
std::string_view StateName(LineState state) noexcept;

}  // namespace korvane::cli
