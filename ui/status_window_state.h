// The status window's state record. Only the UI thread writes it: the members marked
// "verification" are taken whole from the key check's published record (VerificationStatus in
// service/service_status.h) by ApplyVerificationStatus, once per publication, before a frame is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "types/guarded_value.h"
#include "ui/status_window_layout.h"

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
};

extern StatusWindowState statusWindowState;
