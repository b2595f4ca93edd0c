// The service's published values: read whole while the key check and the delivery replace them.
#include "service/service_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

// The key check's outcome is read whole: a reader never sees one outcome's message with another's
// prompt or version, or a sequence number that goes backwards.
TEST(ServiceStatus, VerificationStatusIsReadWhole) {
    VerificationStatus verified;
    verified.message = KeyCheckMessage::Verified;
    verified.finished = true;
    verified.latestVersion = "9.9.9";
    VerificationStatus failed;
    failed.message = KeyCheckMessage::VerificationFailed;
    failed.finished = true;
    failed.keyEntryRequired = true;
    failed.latestVersion = std::string(300, '1');  // long enough to be copied in pieces

    const unsigned first = PublishVerificationStatus(verified);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        unsigned last = 0;
        while (!stop) {
            const VerificationStatus s = ReadVerificationStatus();
            const bool isVerified = s.message == KeyCheckMessage::Verified &&
                                    s.latestVersion == verified.latestVersion && !s.keyEntryRequired;
            const bool isFailed = s.message == KeyCheckMessage::VerificationFailed &&
                                  s.latestVersion == failed.latestVersion && s.keyEntryRequired;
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

// The delivery's counts change only when something changed: an unchanged set reports false, so
// the window is not told of a change that is none.
TEST(ServiceStatus, DeliveryStatusReportsOnlyChanges) {
    SetDeliveryStatus(0, 0, "");
    struct Case {
        int waiting, refused;
        const char* fate;
        bool changed;
    } cases[] = {
        {0, 0, "", false}, {2, 0, "", true}, {2, 0, "", false}, {2, 1, "", true},
        {2, 1, "Lap 3 sent 14:02", true}, {2, 1, "Lap 3 sent 14:02", false}, {0, 0, "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetDeliveryStatus(c.waiting, c.refused, c.fate), c.changed) << c.waiting << " " << c.refused << " " << c.fate;
        const ServiceStatus now = ReadServiceStatus();
        EXPECT_EQ(now.lapsWaiting, c.waiting);
        EXPECT_EQ(now.lapsRefused, c.refused);
        EXPECT_EQ(now.lastLapFate, c.fate);
    }
}
