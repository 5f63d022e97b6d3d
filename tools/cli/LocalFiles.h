// The local files korvane-cli reads besides standard input: password files,
// @FILE values, a --batch file, a --wsdl file and the config file. Each must
// be a regular file: it is opened without waiting (a FIFO with no writer or
// a terminal device cannot hold the program outside its deadlines), checked
// with fstat on what was opened, and read up to a cap, so no input grows
// without end. Every failure is a UsageError that names the file (and the
// option it came with), never a byte of its content.
#pragma once

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <string_view>

#include "korvane/TransportOptions.h"

namespace korvane::cli {

// A file given for one value (NAME=@FILE).
inline constexpr korvane::ByteSize MaxValueFileSize{64u * 1024u * 1024u};
// A password file's first line; the rest of the file is not read.
inline constexpr korvane::ByteSize MaxPasswordLine{4096};

// The owner of a descriptor of a regular file opened for reading.
class RegularFile {
  public:
    // UsageError when `path` cannot be opened or is not a regular file;
    // `what` names it in the message ("--batch file").
    RegularFile(const std::string& path, std::string_view what);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    int Fd() const noexcept { return fd_; }
    // Whether users other than the owner may read it (group or others).
    bool OthersMayRead() const noexcept { return (mode_ & (S_IRGRP | S_IROTH)) != 0; }
    // Whether users other than the owner may change it (group or others).
    bool OthersMayWrite() const noexcept { return (mode_ & (S_IWGRP | S_IWOTH)) != 0; }
    uid_t Owner() const noexcept { return owner_; }
    // Up to `cap` bytes more (fewer only at the end); UsageError on a read error.
    std::string Read(std::size_t cap);

  private:
    int fd_ = -1;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    std::string what_;
};

// The whole file; UsageError when it holds more than `cap` bytes.
std::string ReadWholeFile(const std::string& path, korvane::ByteSize cap, std::string_view what);

// The first line of a password file, without its line end (LF or CR LF), as
// korvane-sandbox reads its own. UsageError when that line is empty or
// longer than MaxPasswordLine. A file that others may read still gives its
// password, with a warning on `warnings`.
std::string ReadPasswordFile(const std::string& path, std::string_view option,
                             std::ostream& warnings);

// UsageError unless `path` names a regular file, checked without opening
// it (a FIFO would wait for a writer). For files the service library reads
// itself, such as a --wsdl description.
void RequireRegularFile(const std::string& path, std::string_view what);

}  // namespace korvane::cli
