// Test view of the fake PostStatusChanged: how many posts were made, and a hook called on
// each post (on the posting thread, with whatever locks the poster holds).
#pragma once

#include <atomic>

extern std::atomic<int> statusPostCount;
extern void (*statusPostHook)();
