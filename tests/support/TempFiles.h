// Files and folders a test makes in the system's temporary folder, each
// under a name of its own (mkstemp, mkdtemp) and removed with its owner.
// A folder is removed with everything in it. One thread at a time.
#pragma once

#include <string>
#include <string_view>

namespace korvane::test {

// A file holding `contents`; std::runtime_error when it cannot be made.
class TempFile {
  public:
    explicit TempFile(std::string_view contents);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const noexcept { return path_; }

  private:
    std::string path_;
};

// An empty folder; std::runtime_error when it cannot be made.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const noexcept { return path_; }

  private:
    std::string path_;
};

}  // namespace korvane::test
