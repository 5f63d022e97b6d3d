#include "tools/cli/LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/file/ReadUpTo.h"
#include "service/text/Text.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Help.h"

namespace korvane::cli {
namespace {

std::string Named(std::string_view what, const std::string& path) {
    return std::string(what) + " '" + korvane::soap::EscapeControlChars(path) + "'";
}

// What a file that is not a regular one is, for the message.
std::string_view KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

[[noreturn]] void NotRegular(std::string_view what, const std::string& path, mode_t mode) {
    throw UsageError(Named(what, path) + " is " + std::string(KindOf(mode)) +
                     "; a regular file is expected");
}

[[noreturn]] void Unreadable(std::string_view what, const std::string& path, int error) {
    throw UsageError("cannot read " + Named(what, path) + ": " + std::strerror(error));
}

std::string SizeText(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

RegularFile::RegularFile(const std::string& path, std::string_view what) : what_(what) {
    // Looked at before opening: opening a device can act on it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) Unreadable(what, path, errno);
    if (!S_ISREG(st.st_mode)) NotRegular(what, path, st.st_mode);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) Unreadable(what, path, errno);
    // And again on what was opened, which may have been swapped meanwhile.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const mode_t mode = st.st_mode;
        ::close(fd_);
        fd_ = -1;
        NotRegular(what, path, mode);
    }
    mode_ = st.st_mode;
    owner_ = st.st_uid;
    what_ = Named(what, path);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string RegularFile::Read(std::size_t cap) {
    std::string text;
    if (const int error = korvane::soap::ReadUpTo(fd_, cap, text)) {
        throw UsageError("cannot read " + what_ + ": " + std::strerror(error));
    }
    return text;
}

std::string ReadWholeFile(const std::string& path, korvane::ByteSize cap, std::string_view what) {
    RegularFile file(path, what);
    std::string text = file.Read(cap.bytes);
    if (text.size() == cap.bytes && !file.Read(1).empty()) {
        throw UsageError(Named(what, path) + " is larger than " + SizeText(cap.bytes) +
                         ", the most it may hold");
    }
    return text;
}

std::string ReadPasswordFile(const std::string& path, std::string_view option,
                             std::ostream& warnings) {
    const std::string_view what = option;
    RegularFile file(path, what);
    if (file.OthersMayRead()) {
        warnings << ProgramName << ": warning: " << Named(what, path)
                 << " can be read by other users; make it yours alone (chmod 600)\n"
                 << std::flush;
    }
    // Two bytes over the cap: room for a line end, and one more tells a
    // line that is too long from one that fits.
    std::string text = file.Read(MaxPasswordLine.bytes + 2);
    const auto end = text.find('\n');
    text.resize(std::min(end, text.size()));
    if (text.ends_with('\r')) text.pop_back();
    if (text.size() > MaxPasswordLine.bytes) {
        throw UsageError("the first line of " + Named(what, path) + " is longer than " +
                         SizeText(MaxPasswordLine.bytes));
    }
    if (text.empty()) throw UsageError(Named(what, path) + " holds no password on its first line");
    return text;
}

void RequireRegularFile(const std::string& path, std::string_view what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) Unreadable(what, path, errno);
    if (!S_ISREG(st.st_mode)) NotRegular(what, path, st.st_mode);
}

}  // namespace korvane::cli
