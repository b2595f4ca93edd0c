// The status window's state record. Only the UI thread writes it: the members marked
// "verification" are taken whole from the key check's published record (VerificationStatus in
// service/service_status.h) by ApplyVerificationStatus, once per publication, before a frame is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "types/guarded_value.h"

// A layout rectangle in client pixels. Hit tests include left and top and exclude right and
// bottom, as the platform's PtInRect does.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct Point {
    int x = 0;
    int y = 0;
};

inline bool PtInRect(const Rect& rect, Point point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top &&
           point.y < rect.bottom;
}

struct StatusWindowState {
    bool showSettings = false;
    bool showExitPrompt = false;
    std::atomic<bool> showUpdatePrompt{false};  // verification and UI
    std::atomic<bool> showKeyEntry{false};      // verification and UI
    std::atomic<bool> keyEntryRequired{false};  // verification
    std::atomic<bool> updateAvailable{false};   // verification

    bool hoverSettingsIcon = false;
    bool hoverUpdateKey = false;
    bool hoverBack = false;
    bool hoverClose = false;
    bool hoverMinimize = false;
    bool hoverExitApp = false;
    bool hoverToTray = false;
    bool hoverCancel = false;
    bool hoverDownload = false;
    bool hoverSave = false;

    std::atomic<bool> verifying{false};         // verification
    std::atomic<bool> updateMandatory{false};   // verification
    float spinnerAngle = 0.0f;                  // degrees
    std::int32_t caretTicks = 0;                // frames drawn with the key entry prompt open
    SharedText settingsMessage;                 // verification and UI
    SharedText latestVersion;                   // verification
    std::string keyInput;
    std::wstring appVersion;
    std::atomic<std::uint32_t> settingsMessageColor{0xFFFFFF};  // verification; 0x00BBGGRR
    unsigned verificationSequence = 0;  // the last publication taken in

    Rect settingsIconRect;
    Rect closeIconRect;
    Rect minimizeIconRect;
    Rect updateKeyButtonRect;
    Rect backButtonRect;
    Rect exitAppButtonRect;
    Rect toTrayButtonRect;
    Rect cancelLinkRect;
    Rect downloadButtonRect;
    Rect keyFieldRect;
    Rect saveButtonRect;

    // The factories and the four screen formats live with the Direct2D backend
    // (ui/status_window_win32.cpp), which is the only code that can use them.
};

extern StatusWindowState statusWindowState;
