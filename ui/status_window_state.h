// The status window's state record. Only the UI thread writes it: the members marked
// "verification" are taken whole from the key check's published record (VerificationStatus in
// service/service_status.h) by ApplyVerificationStatus, once per publication, before a frame is built.
#pragma once

#include <cstdint>
#include <string>

struct StatusWindowState {
    bool showSettings = false;
    bool showExitPrompt = false;
    bool showUpdatePrompt = false;  // verification and UI
    bool showKeyEntry = false;      // verification and UI
    bool keyEntryRequired = false;  // verification
    bool updateAvailable = false;   // verification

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

    bool verifying = false;         // verification
    bool updateMandatory = false;   // verification
    float spinnerAngle = 0.0f;                  // degrees
    std::int32_t caretTicks = 0;                // frames drawn with the key entry prompt open
    std::string settingsMessage;                // verification and UI; UTF-8
    std::string latestVersion;                  // verification
    std::string keyInput;
    std::wstring appVersion;
    std::uint32_t settingsMessageColor = 0xFFFFFF;  // verification; 0x00BBGGRR
    unsigned verificationSequence = 0;  // the last publication taken in

};

extern StatusWindowState statusWindowState;
