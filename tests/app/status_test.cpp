// The shared status: the text cells other threads read whole, and the message and command numbers.
#include "app/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Private messages must lie in WM_USER..0x7FFF, where no system message lands, and differ; menu
// commands must differ and never be 0, which a dismissed menu reports.
TEST(SharedStatus, MessagesAndCommandsAreDistinctAndInTheirRanges) {
    for (unsigned message : {WM_TRAYICON, WM_STATUS_CHANGED}) {
        EXPECT_GE(message, 0x0400u);
        EXPECT_LE(message, 0x7FFFu);
    }
    EXPECT_NE(WM_TRAYICON, WM_STATUS_CHANGED);
    EXPECT_NE(IDM_EXIT_APP, 0u);
    EXPECT_NE(IDM_SHOW_WINDOW, 0u);
    EXPECT_NE(IDM_EXIT_APP, IDM_SHOW_WINDOW);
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
