#include "common/runtime_files.h"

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

TEST(PendingErrorTest, CheckClearsIt) {
    SetPendingError(0);
    CheckIO("not reached");
    SetPendingError(5);
    EXPECT_EQ(TakePendingError(), 5);
    EXPECT_EQ(PendingError(), 0);
}

}  // namespace
}  // namespace tome
