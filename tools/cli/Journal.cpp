/*
 * Keeps a batch's progress on disk, one JSON object a line, so that a stopped run can be finished
 * later. The constructor opens and locks the file, drops a half-written tail, and has ReadEntries
 * check the head against the batch and collect each line's last state; an empty file gets a new
 * head. During the run, Record appends an entry and flushes it before returning. Several threads
 * may record at once: a mutex orders the writes, and the flushes run outside it.
 */
#include "tools/cli/Journal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "service/file/ReadUpTo.h"
#include "tools/cli/CommandLine.h"

namespace korvane::cli {
namespace {

// Written into the head and compared again on a rerun, so changing the name or the version makes
// existing journals be refused.
constexpr std::string_view kJournalName = "korvane-cli batch";
constexpr int kVersion = 1;

// Gives two lowercase digits per byte, high half first (0xAF becomes "af"), so the 32 bytes of
// SHA-256 make 64 characters.
std::string Sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw JournalError("cannot compute the batch file's digest");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

// To be called before anything else that may change errno, such as close.
std::string Errno() { return std::strerror(errno); }

// The inverse of StateName, searching its results so that the words are spelled in one place. A
// new state must be added to this list too, or its entries are refused on a rerun.
std::optional<LineState> StateOf(std::string_view name) {
    for (LineState s :
         {LineState::Sending, LineState::Answered, LineState::NotSent, LineState::Unknown}) {
        if (StateName(s) == name) return s;
    }
    return std::nullopt;
}

std::string ReadAll(int fd, const std::string& path) {
    std::string text;
    if (const int error =
            korvane::soap::ReadUpTo(fd, std::numeric_limits<std::size_t>::max(), text)) {
        throw UsageError("cannot read the journal '" + path + "': " + std::strerror(error));
    }
    return text;
}

// A new file's directory entry is flushed too, so a power cut keeps the file.
void SyncDirectoryOf(const std::string& path) {
    // A bare file name has an empty parent path, which open would not accept; its folder is the
    // current one.
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string_view StateName(LineState state) noexcept {
    switch (state) {
        case LineState::Sending:
            return "sending";
        case LineState::Answered:
            return "answered";
        case LineState::NotSent:
            return "not-sent";
        case LineState::Unknown:
            return "unknown";
    }
    return "unknown";
}

Journal::Journal(const std::string& path, const std::string& batchName,
                 std::string_view batchContent, long lines)
    : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw UsageError("cannot open the journal '" + path + "': " + Errno());
    // LOCK_NB makes a second run fail at once instead of waiting for the first. The lock lasts
    // until the descriptor is closed.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const std::string why = errno == EWOULDBLOCK ? "another run is using it" : Errno();
        ::close(fd_);
        fd_ = -1;
        throw UsageError("cannot lock the journal '" + path + "': " + why);
    }
    // A constructor that throws gets no destructor call, so the handler below has to close the
    // descriptor, and with it release the lock.
    try {
        std::string text = ReadAll(fd_, path);
        const std::string digest = Sha256Hex(batchContent);
        // A power cut may leave the last entry half written: it never counted
        // (its call's "sending" came before it) and is cut off.
        const std::size_t newline = text.rfind('\n');
        // For "A\nB\nC" the last newline is at index 3, so 4 bytes are kept and "C" is dropped.
        // Without any newline the whole file counts as torn, and the next test accepts it only if
        // it is blank or begins like a head.
        const std::size_t complete = newline == std::string::npos ? 0 : newline + 1;
        const bool cutOff = complete < text.size();
        if (cutOff && complete == 0 && text.find_first_not_of(" \t\r") != std::string::npos &&
            !text.starts_with("{\"journal\"")) {
            throw UsageError("the journal '" + path + "' is not a korvane-cli batch journal");
        }
        text.resize(complete);
        ReadEntries(text, digest, lines);
        // Only a journal that passed is changed: its torn tail goes.
        if (cutOff && ::ftruncate(fd_, static_cast<off_t>(complete)) != 0) {
            throw UsageError("cannot repair the journal '" + path + "': " + Errno());
        }
        // Reading left the offset at the old end. After a truncation that lies beyond the new end,
        // and writing there would leave a gap of zero bytes.
        if (::lseek(fd_, 0, SEEK_END) < 0) {
            throw UsageError("cannot use the journal '" + path + "': " + Errno());
        }
        if (text.empty()) {
            nlohmann::ordered_json head = {{"journal", kJournalName},
                                           {"version", kVersion},
                                           {"batch", batchName},
                                           {"lines", lines},
                                           {"sha256", digest}};
            Write(head.dump() + "\n");
            SyncDirectoryOf(path);
        }
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

void Journal::ReadEntries(const std::string& text, const std::string& digest, long lines) {
    if (text.empty()) return;
    const std::string refused = "the journal '" + path_ + "' ";
    long number = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        // Finds a newline each time, because the constructor has cut the text just after its last
        // one.
        const std::size_t end = text.find('\n', pos);
        const std::string_view entryText = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        ++number;
        // With exceptions off, broken JSON yields a discarded value, which is not an object and so
        // fails the checks below.
        const nlohmann::json entry = nlohmann::json::parse(entryText, nullptr, false);
        const std::string where = refused + "line " + std::to_string(number) + " ";
        if (number == 1) {
            if (!entry.is_object() || entry.value("journal", "") != kJournalName) {
                throw UsageError(refused + "is not a korvane-cli batch journal");
            }
            if (entry.value("version", 0) != kVersion) {
                throw UsageError(refused + "has a version this program does not know");
            }
            if (entry.value("sha256", "") != digest || entry.value("lines", -1L) != lines) {
                throw UsageError(refused + "belongs to another batch ('" +
                                 entry.value("batch", "") + "', " +
                                 std::to_string(entry.value("lines", -1L)) +
                                 " lines): this batch file's content differs; nothing was sent");
            }
            continue;
        }
        if (!entry.is_object() || !entry.contains("line") || !entry["line"].is_number_integer() ||
            !entry.contains("state") || !entry["state"].is_string()) {
            throw UsageError(where + "is not an entry {\"line\": N, \"state\": ...}");
        }
        const long line = entry["line"].get<long>();
        const std::optional<LineState> state = StateOf(entry["state"].get<std::string>());
        if (!state || line < 1 || line > lines) {
            throw UsageError(where + "names no state or no line of the batch");
        }
        // Later entries replace earlier ones: "sending" followed by "answered" ends as answered,
        // while a lone "sending" remains as the mark of a call cut short.
        JournalEntry& e = earlier_[line];
        e.state = *state;
        e.output = entry.contains("output") ? entry["output"].dump() : std::string();
    }
}

Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

void Journal::Write(std::string_view text) {
    Append(text);
    Sync();
}

void Journal::Append(std::string_view text) {
    while (!text.empty()) {
        // write may take only part of the text, so the loop goes on with what is left and repeats
        // a call interrupted by a signal.
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw JournalError("cannot write the journal '" + path_ + "': " + Errno());
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Journal::Sync() {
    if (::fdatasync(fd_) != 0) {
        throw JournalError("cannot flush the journal '" + path_ + "' to the disk: " + Errno());
    }
}

// output is inserted unquoted, so it must be JSON text without a line break; otherwise ReadEntries
// would refuse the entry on a rerun.
void Journal::Record(long line, LineState state, std::string_view output) {
    std::string entry = "{\"line\":" + std::to_string(line) + ",\"state\":\"" +
                        std::string(StateName(state)) + "\"";
    if (!output.empty()) entry.append(",\"output\":").append(output);
    entry += "}\n";
    {
        // Append may need several writes for one entry; the lock keeps those of two threads from
        // mixing within a line.
        const std::lock_guard<std::mutex> lock(mutex_);
        Append(entry);
    }
    // Outside the lock, so the flushes of several workers overlap: each
    // flush takes every entry written before it, this one included.
    Sync();
}

}  // namespace korvane::cli
