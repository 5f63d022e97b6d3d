/*
 * Makes uniquely named files and folders under the system's temporary directory and deletes them
 * on destruction, where failures are ignored because a destructor must not throw.
 */
#include "tests/support/TempFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tests/support/UniqueFd.h"

namespace korvane::test {
namespace {

std::string Pattern() {
    return (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
}

}  // namespace

TempFile::TempFile(std::string_view contents) : path_(Pattern()) {
    // mkstemp writes the chosen name over the X's in path_, so path_ names the real file from here
    // on.
    const UniqueFd fd(::mkstemp(path_.data()));
    if (!fd.IsOpen()) throw std::runtime_error("cannot make a temporary file");
    while (!contents.empty()) {
        const ssize_t n = ::write(fd.Get(), contents.data(), contents.size());
        if (n <= 0) {
            // The destructor does not run when the constructor throws, so the file is removed
            // here.
            std::filesystem::remove(path_);
            throw std::runtime_error("cannot write the temporary file " + path_);
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

TempDir::TempDir() : path_(Pattern()) {
    if (!::mkdtemp(path_.data())) throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace korvane::test
