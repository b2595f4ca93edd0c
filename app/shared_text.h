// A text (or any value) that one thread replaces while others read it. Readers always get a whole
// copy of either the old or the new value, never one in the middle of being replaced.
#pragma once

#include <mutex>
#include <string>
#include <utility>

template <typename Text>
struct GuardedText {
    Text Get() const {
        std::lock_guard<std::mutex> lock(mutex);
        return value;
    }
    void Set(Text text) {
        std::lock_guard<std::mutex> lock(mutex);
        value = std::move(text);
    }

    mutable std::mutex mutex;
    Text value;
};

using SharedText = GuardedText<std::string>;
using SharedWideText = GuardedText<std::wstring>;
