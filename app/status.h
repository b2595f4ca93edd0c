// Process-wide status shared between the UI thread, the worker, the key verification and the
// upload threads, and the window messages and commands of the whole program.
//
// Who writes what:
//  - the worker writes statusHeadline, lapTimeText and lapCountText, always under statusMutex,
//    and posts WM_STATUS_CHANGED before releasing it;
//  - the key verification writes serviceState and serviceStatusLine under statusMutex, and the
//    single values authState, uploadsBlocked and apiKey;
//  - the painter reads the guarded values only while holding statusMutex.
// Values that are read without statusMutex are atomics or GuardedText, so no reader ever sees a
// half-written value.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "app/shared_text.h"

// Window messages and commands (WM_USER is 0x0400).
constexpr unsigned WM_TRAYICON = 0x0400 + 1;
constexpr unsigned WM_STATUS_CHANGED = 0x0400 + 2;
constexpr unsigned IDM_EXIT_APP = 1001;
constexpr unsigned IDM_SHOW_WINDOW = 1002;

// serviceState values.
enum ServiceState : int {
    kServiceNotStarted = 0,
    kServiceConnecting = 1,
    kServiceAuthenticating = 2,
    kServiceOnline = 4,
    kServiceOffline = 5,
};

// authState values.
enum AuthState : int {
    kAuthUnknown = 0,
    kAuthVerified = 1,
    kAuthFailed = 2,
};

constexpr std::size_t kStatusHeadlineSize = 256;
constexpr std::size_t kLapTextSize = 32;

extern std::mutex statusMutex;

// Guarded by statusMutex.
extern char statusHeadline[kStatusHeadlineSize];
extern char lapTimeText[kLapTextSize];
extern char lapCountText[kLapTextSize];
extern int serviceState;
extern std::wstring serviceStatusLine;

// Written by the key verification, read by the worker and the upload threads.
extern std::atomic<AuthState> authState;
extern std::atomic<bool> uploadsBlocked;
extern SharedText apiKey;

// The status window's handle (an HWND), null until the window exists. Other threads read it
// before posting and post nothing while it is null.
extern std::atomic<void*> statusWindow;

// Copies text into one of the fixed status buffers, cutting it to fit and always terminating it.
template <std::size_t N>
void CopyStatusText(char (&buffer)[N], const char* text) {
    std::size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < N; ++i) buffer[i] = text[i];
    buffer[i] = '\0';
}

// Posts WM_STATUS_CHANGED to statusWindow when it is set; does nothing otherwise. Callers that
// rewrite the display texts call it while still holding statusMutex.
void PostStatusChanged();
