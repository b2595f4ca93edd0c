// The guarded value: readers on other threads get whole copies while one thread replaces it.
#include "types/guarded_value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// A reader must see either the old or the new text whole, never a mix of the two.
TEST(GuardedValue, IsNeverSeenHalfReplaced) {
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
