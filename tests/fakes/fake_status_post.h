// Test view of the fake PostStatusChanged: how many posts were made, and a hook called on
// each post (on the posting thread, with whatever locks the poster holds).
#pragma once

#include <atomic>

extern std::atomic<int> statusPostCount;
// Atomic: threads that outlive a test (the delivery thread) may post while the next one sets it.
extern std::atomic<void (*)()> statusPostHook;
