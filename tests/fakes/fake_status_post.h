// A listener on the status notice channel for native tests, which have no windows: each notice is
// counted and handed to a hook that tests may set (on the notifying thread, with whatever locks
// the notifier holds).
#pragma once

#include <atomic>

extern std::atomic<int> statusPostCount;
// Atomic: threads that outlive a test (the delivery thread) may notify while the next one sets it.
extern std::atomic<void (*)()> statusPostHook;

// Connects the counting listener, as the program connects its window; Disconnect... takes it off
// again, as a window that does not exist yet (notices then go nowhere and are not counted).
void ConnectStatusPosts();
void DisconnectStatusPosts();
