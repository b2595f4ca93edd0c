// The worker's display texts: the fixed cells are cut to fit and always terminated.
#include "app/status.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SharedStatus, CopyStatusTextCutsAndTerminates) {
    char small[8];
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"Lap: 7", "Lap: 7"}, {"1234567", "1234567"}, {"12345678", "1234567"}, {"", ""}, {nullptr, ""}};
    for (const Case& c : cases) {
        std::memset(small, 'x', sizeof small);
        CopyStatusText(small, c.in);
        EXPECT_STREQ(small, c.out);
    }
}
