#include "platform/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vortel::platform {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Whoever holds the descriptor last closes it, exactly once.
TEST(Descriptor, TheLastHolderClosesItOnce) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
        Descriptor first(ends[0]);
        Descriptor second(std::move(first));
        EXPECT_FALSE(first.valid());
        Descriptor third;
        third = std::move(second);
        EXPECT_EQ(third.get(), ends[0]);
        EXPECT_TRUE(isOpen(ends[0]));
        third.reset(ends[1]);  // the read end closes, the write end is held
        EXPECT_FALSE(isOpen(ends[0]));
        EXPECT_TRUE(isOpen(ends[1]));
    }
    EXPECT_FALSE(isOpen(ends[1]));
}

}  // namespace
}  // namespace vortel::platform
