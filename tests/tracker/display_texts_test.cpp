// The display texts: bounded copies, and publications that replace all three texts at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tracker/display_texts.h"

TEST(DisplayTexts, CopyStatusTextCutsAndTerminates) {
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

// A publication is taken whole, and one that changes nothing reports so (the worker then does
// not wake the window).
TEST(DisplayTexts, PublicationsReplaceAllThreeAndReportAChange) {
    PublishDisplayTexts(DisplayTexts{});
    DisplayTexts texts;
    CopyStatusText(texts.headline, "Spa");
    CopyStatusText(texts.lapTime, "2:17.342");
    CopyStatusText(texts.lapCount, "Lap: 7");
    EXPECT_TRUE(PublishDisplayTexts(texts));
    const DisplayTexts read = ReadDisplayTexts();
    EXPECT_STREQ(read.headline, "Spa");
    EXPECT_STREQ(read.lapTime, "2:17.342");
    EXPECT_STREQ(read.lapCount, "Lap: 7");
    EXPECT_FALSE(PublishDisplayTexts(texts));

    for (const char* which : {"headline", "time", "count"}) {
        SCOPED_TRACE(which);
        DisplayTexts changed = ReadDisplayTexts();
        if (std::string(which) == "headline") CopyStatusText(changed.headline, "Monza");
        if (std::string(which) == "time") CopyStatusText(changed.lapTime, "2:17.343");
        if (std::string(which) == "count") CopyStatusText(changed.lapCount, "Lap: 8");
        EXPECT_TRUE(PublishDisplayTexts(changed));
        EXPECT_TRUE(ReadDisplayTexts() == changed);
    }
    PublishDisplayTexts(DisplayTexts{});
    EXPECT_STREQ(ReadDisplayTexts().headline, "Connecting...");
}
