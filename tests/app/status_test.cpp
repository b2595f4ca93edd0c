#include "app/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(SharedStatus, StartsWithTheInitialTexts) {
    std::lock_guard<std::mutex> lock(statusMutex);
    EXPECT_STREQ(statusHeadline, "Connecting...");
    EXPECT_STREQ(lapTimeText, "--:--.---");
    EXPECT_STREQ(lapCountText, "Lap: 0");
    EXPECT_EQ(serviceState, kServiceNotStarted);
    EXPECT_EQ(serviceStatusLine, L"Initializing...");
    EXPECT_EQ(authState.load(), kAuthUnknown);
    EXPECT_FALSE(uploadsBlocked.load());
    EXPECT_EQ(apiKey.Get(), "");
    EXPECT_EQ(statusWindow.load(), nullptr);
}

TEST(SharedStatus, MessageNumbers) {
    EXPECT_EQ(WM_TRAYICON, 1025u);
    EXPECT_EQ(WM_STATUS_CHANGED, 1026u);
    EXPECT_EQ(IDM_EXIT_APP, 1001u);
    EXPECT_EQ(IDM_SHOW_WINDOW, 1002u);
}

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

// A reader must see either the old or the new text whole, never a mix of the two.
TEST(SharedStatus, GuardedTextIsNeverSeenHalfReplaced) {
    SharedText text;
    const std::string a(4096, 'a'), b(300, 'b');
    text.Set(a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::string seen = text.Get();
                if (seen != a && seen != b) torn.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 20000; ++i) text.Set(i % 2 ? a : b);
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
}

// The worker rewrites the three display texts under statusMutex while the painter copies them
// under the same lock; the painter must always see a consistent trio.
TEST(SharedStatus, DisplayTextsChangeTogetherUnderTheLock) {
    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0};
    std::thread painter([&] {
        while (!stop.load()) {
            std::lock_guard<std::mutex> lock(statusMutex);
            std::string headline = statusHeadline, count = lapCountText;
            if (headline == "Circuit A" && count != "Lap: 1") inconsistent.fetch_add(1);
            if (headline == "Circuit B" && count != "Lap: 2") inconsistent.fetch_add(1);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        std::lock_guard<std::mutex> lock(statusMutex);
        CopyStatusText(statusHeadline, i % 2 ? "Circuit A" : "Circuit B");
        CopyStatusText(lapCountText, i % 2 ? "Lap: 1" : "Lap: 2");
    }
    stop = true;
    painter.join();
    EXPECT_EQ(inconsistent.load(), 0);
    std::lock_guard<std::mutex> lock(statusMutex);
    CopyStatusText(statusHeadline, "Connecting...");
    CopyStatusText(lapCountText, "Lap: 0");
}

// The verification's outcome is read whole: a reader never sees a message with another
// message's colour, or a sequence number that goes backwards.
TEST(SharedStatus, VerificationStatusIsReadWhole) {
    VerificationStatus verified;
    verified.settingsMessage = kMessageVerified;
    verified.settingsMessageColor = kMessageColorSuccess;
    verified.finished = true;
    VerificationStatus failed;
    failed.settingsMessage = std::string(kMessageVerificationFailed) + std::string(200, ' ');
    failed.settingsMessageColor = kMessageColorFailure;
    failed.finished = true;
    failed.keyEntryRequired = true;

    const unsigned first = PublishVerificationStatus(verified);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        unsigned last = 0;
        while (!stop) {
            const VerificationStatus s = ReadVerificationStatus();
            const bool isVerified = s.settingsMessage == verified.settingsMessage &&
                                    s.settingsMessageColor == kMessageColorSuccess && !s.keyEntryRequired;
            const bool isFailed = s.settingsMessage == failed.settingsMessage &&
                                  s.settingsMessageColor == kMessageColorFailure && s.keyEntryRequired;
            if (!(isVerified || isFailed) || s.sequence < last) torn.fetch_add(1);
            last = s.sequence;
        }
    });
    unsigned sequence = first;
    for (int i = 0; i < 20000; ++i) sequence = PublishVerificationStatus(i % 2 ? verified : failed);
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(sequence, first + 20000u) << "each publication has its own number";
    EXPECT_EQ(ReadVerificationStatus().sequence, sequence);
}
