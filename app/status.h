// Process-wide status shared between the UI thread, the worker, the key verification and the
// upload threads, and the window messages and commands of the whole program.
//
// Who writes what:
//  - the worker's display texts live with the worker (tracker/display_texts.h);
//  - the key verification writes serviceState and serviceStatusLine under statusMutex, the
//    single values authState, uploadsBlocked and apiKey, and its outcome as one whole record
//    (VerificationStatus) that the status window reads whole and turns into what it shows;
//  - the delivery thread writes lapsWaiting, lapsRefused and lastLapFate under statusMutex;
//  - the painter reads the guarded values only while holding statusMutex.
// Values that are read without statusMutex are atomics or guarded copies, so no reader ever sees
// a half-written value.
//
// Detached threads (the verification, the uploads) may still run while the process exits, so
// every object here that has a destructor is made once and never destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "types/guarded_value.h"

// Window messages and commands (WM_USER is 0x0400).
constexpr unsigned WM_TRAYICON = 0x0400 + 1;
constexpr unsigned WM_STATUS_CHANGED = 0x0400 + 2;
constexpr unsigned IDM_EXIT_APP = 1001;
constexpr unsigned IDM_SHOW_WINDOW = 1002;
constexpr unsigned IDM_OPEN_JOURNAL = 1003;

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

extern std::mutex& statusMutex;

// Guarded by statusMutex.
extern int serviceState;
extern std::wstring& serviceStatusLine;
extern int lapsWaiting;            // laps with a part still to send
extern int lapsRefused;            // laps the service refused during this run
extern std::string& lastLapFate;   // e.g. "Lap 12 sent 14:02"; empty before the first

// Written by the key verification, read by the worker and the upload threads.
extern std::atomic<AuthState> authState;
extern std::atomic<bool> uploadsBlocked;
extern SharedText& apiKey;

// The settings screen's result line and its colours (packed 0x00BBGGRR, red in the low byte).
constexpr std::uint32_t kMessageColorWhite = 0x00FFFFFF;
constexpr std::uint32_t kMessageColorSuccess = 0x0080FF00;  // red 0, green 255, blue 128
constexpr std::uint32_t kMessageColorFailure = 0x003C3CFF;  // red 255, green 60, blue 60
constexpr char kMessageVerified[] = "Verified!";
constexpr char kMessageConnectionFailed[] = "Error: Server Connection Failed";
constexpr char kMessageKeyRejected[] = "Error: API Key is Invalid";
constexpr char kMessageVerificationFailed[] = "API Verification Failed. Please try again";
constexpr char kMessageKeyNotSaved[] = "Error: API Key could not be saved";

// The key verification's outcome as the status window needs it. The verification publishes it
// whole and the window reads it whole, so a frame never shows a message in another message's
// colour or a verification's end without its prompt.
struct VerificationStatus {
    unsigned sequence = 0;         // counts publications; the window acts once on each
    bool verifying = false;        // a verification is running
    bool finished = false;         // this publication ends a verification: choose the prompt
    std::string settingsMessage;   // UTF-8; empty while verifying
    std::uint32_t settingsMessageColor = kMessageColorWhite;
    bool keyEntryRequired = false; // the last verification did not end verified
    bool updateAvailable = false;  // a newer version was offered (never cleared)
    bool updateMandatory = false;  // and it is mandatory
    std::string latestVersion;     // the version offered
};

// The latest publication, copied whole.
VerificationStatus ReadVerificationStatus();

// Replaces the record whole; the sequence number is advanced here. Returns the new sequence.
unsigned PublishVerificationStatus(VerificationStatus status);

// The status window's handle (an HWND), null until the window exists. Other threads read it
// before posting and post nothing while it is null.
extern std::atomic<void*> statusWindow;

// Posts WM_STATUS_CHANGED to statusWindow when it is set; does nothing otherwise. Callers post
// after the values they changed are published.
void PostStatusChanged();
