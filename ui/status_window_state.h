// The status window's state record. The UI thread owns it; the key verification thread writes the
// members marked "verification", which the UI reads once per frame without a lock: those are
// atomics or GuardedText so a frame never sees a half-written value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/shared_text.h"

struct StatusWindowState {
    bool showSettings = false;
    bool showExitPrompt = false;
    std::atomic<bool> showUpdatePrompt{false};  // verification and UI
    std::atomic<bool> showKeyEntry{false};      // verification and UI
    std::atomic<bool> keyEntryRequired{false};  // verification
    std::atomic<bool> updateAvailable{false};   // verification
    std::atomic<bool> verifying{false};         // verification
    std::atomic<bool> updateMandatory{false};   // verification
    SharedText settingsMessage;                 // verification and UI
    SharedText latestVersion;                   // verification
    std::atomic<std::uint32_t> settingsMessageColor{0xFFFFFF};  // verification; 0x00BBGGRR
    // The window's own members (hover flags, rectangles, key input, animation) are added by the
    // status window code.
};

extern StatusWindowState statusWindowState;
