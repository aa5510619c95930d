#include "io/runtime_files.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace tome {
namespace {

TEST(BaseNameTest, CutsExtensionAndLongNames) {
    const struct {
        const char* path;
        const char* base;
    } cases[] = {
        {"C:\\HELP\\MANUAL.TXT", "C:\\HELP\\MANUAL"},
        {"LONGNAMES.TXT", "LONGNAME"},
        {"docs/user.guide/intro.txt", "docs/user.guide/intro"},
        {"README", "README"},
        {"a:b.c.d", "a:b"},
        {"dir/.hidden", "dir/"},
        {"/abs/path/verylongfilename", "/abs/path/verylong"},
        {"", ""},
        {"x/", "x/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BaseName(c.path), c.base) << c.path;
}

// A failed operation leaves its error pending; taking it clears it, and a
// later operation that succeeds does not clear it on its own.
TEST(PendingErrorTest, KeptUntilTakenAndClearedWhenTaken) {
    RuntimeFile missing, present;
    OpenFileForRead(missing, "/nonexistent-folder-of-tome/file");
    OpenFileForRead(present, "/proc/self/exe");
    EXPECT_EQ(TakePendingError(), ENOENT);
    EXPECT_EQ(TakePendingError(), 0);
}

// Phases run on the thread that calls them; a failure on one thread must not
// be reported by a check on another.
TEST(PendingErrorTest, BelongsToItsThread) {
    RuntimeFile missing;
    OpenFileForRead(missing, "/nonexistent-folder-of-tome/file");
    int seen = -1;
    std::thread other([&] { seen = TakePendingError(); });
    other.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(TakePendingError(), ENOENT);
}

}  // namespace
}  // namespace tome
