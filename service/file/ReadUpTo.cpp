#include "service/file/ReadUpTo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvane::soap {

int ReadUpTo(int fd, std::size_t most, std::string& text) {
    text.clear();
    while (text.size() < most) {
        const std::size_t used = text.size();
        const std::size_t want = std::min<std::size_t>(most - used, 64 * 1024);
        text.resize(used + want);
        const ssize_t n = ::read(fd, text.data() + used, want);
        if (n < 0) {
            const int error = errno;
            text.resize(used);
            if (error == EINTR) continue;
            return error;
        }
        text.resize(used + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    return 0;
}

}  // namespace korvane::soap
