// What the service client publishes for the window and the tray: the connection state, the key
// check's outcome and the delivery's counts, as values. Turning them into texts and colours is the
// window's business (ui/), so nothing here is a display text.
//
// Who writes what: the key check writes the state, authState, uploadsBlocked, apiKey and the whole
// VerificationStatus record; the delivery thread writes the counts. Each writer publishes, then
// calls NotifyStatusChanged (types/status_notice.h). Readers get whole copies.
//
// Detached threads (the key check, the delivery) may still run while the process exits, so every
// object here that has a destructor is made once and never destroyed.
#pragma once

#include <atomic>
#include <string>

#include "types/guarded_value.h"

// The connection to the service as the window shows it.
enum ServiceState : int {
    kServiceNotStarted = 0,
    kServiceConnecting = 1,
    kServiceAuthenticating = 2,
    kServiceOnline = 4,
    kServiceOffline = 5,
};

// What the service said of the API key.
enum AuthState : int {
    kAuthUnknown = 0,
    kAuthVerified = 1,
    kAuthFailed = 2,
};

// The outcome a key check reports on the settings screen.
enum class KeyCheckMessage : int {
    None = 0,            // nothing to say (a check under way, none yet)
    Verified,            // the key is good
    ConnectionFailed,    // no answer about the key: tried again later
    KeyRejected,         // the service refused the key
    VerificationFailed,  // no key to send, an unreadable reply, no thread for the check
    KeyNotSaved,         // the key file could not be written, so the key was not checked
};

// The key check's outcome as the window needs it. The check publishes it whole and the window
// reads it whole, so a frame never shows one outcome's message with another's prompt.
struct VerificationStatus {
    unsigned sequence = 0;         // counts publications; the window acts once on each
    bool verifying = false;        // a check is running
    bool finished = false;         // this publication ends a check: choose the prompt
    KeyCheckMessage message = KeyCheckMessage::None;
    bool keyEntryRequired = false; // the last check did not end verified
    bool updateAvailable = false;  // a newer version was offered (never cleared)
    bool updateMandatory = false;  // and it is mandatory
    std::string latestVersion;     // the version offered
};

// The latest publication, copied whole.
VerificationStatus ReadVerificationStatus();

// Replaces the record whole; the sequence number is advanced here. Returns the new sequence.
unsigned PublishVerificationStatus(VerificationStatus status);

// The state and the delivery's counts, read together so that a frame shows one consistent set.
struct ServiceStatus {
    ServiceState state = kServiceNotStarted;
    int lapsWaiting = 0;       // laps with a part still to send
    int lapsRefused = 0;       // laps the service refused during this run
    std::string lastLapFate;   // e.g. "Lap 12 sent 14:02"; empty before the first
};

ServiceStatus ReadServiceStatus();
void SetServiceState(ServiceState state);
// Returns false (and changes nothing) when the counts and the fate are already these.
bool SetDeliveryStatus(int lapsWaiting, int lapsRefused, const std::string& lastLapFate);

// Written by the key check, read by the worker and the delivery thread.
extern std::atomic<AuthState> authState;
extern std::atomic<bool> uploadsBlocked;
extern SharedText& apiKey;
