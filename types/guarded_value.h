// A value (a text, a record) that one thread replaces while others read it. Readers always get a
// whole copy of either the old or the new value, never one in the middle of being replaced.
#pragma once

#include <mutex>
#include <string>
#include <utility>

template <typename Value>
struct GuardedValue {
    Value Get() const {
        std::lock_guard<std::mutex> lock(mutex);
        return value;
    }
    void Set(Value newValue) {
        std::lock_guard<std::mutex> lock(mutex);
        value = std::move(newValue);
    }

    mutable std::mutex mutex;
    Value value;
};

using SharedText = GuardedValue<std::string>;
using SharedWideText = GuardedValue<std::wstring>;
