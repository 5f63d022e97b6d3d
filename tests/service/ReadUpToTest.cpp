// Reading a descriptor up to a cap: the cap cuts, the next read goes on
// where it stopped, the end gives what is left, a failed read its errno.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>

#include "service/file/ReadUpTo.h"

namespace {

TEST(ReadUpTo, StopsAtTheCapOrTheEndAndSaysWhyAReadFailed) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "abcdef", 6), 6);
    ::close(ends[1]);
    std::string text = "left over";
    EXPECT_EQ(korvane::soap::ReadUpTo(ends[0], 4, text), 0);
    EXPECT_EQ(text, "abcd");
    EXPECT_EQ(korvane::soap::ReadUpTo(ends[0], 100, text), 0);
    EXPECT_EQ(text, "ef");
    EXPECT_EQ(korvane::soap::ReadUpTo(ends[0], 100, text), 0);
    EXPECT_EQ(text, "");
    ::close(ends[0]);
    EXPECT_EQ(korvane::soap::ReadUpTo(-1, 100, text), EBADF);
    EXPECT_EQ(text, "");
}

}  // namespace
