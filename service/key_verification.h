// The key verification and update check: at start-up, after each key save and after an upload
// answered 401 or 403, a detached thread
// loads the key, posts "action=verify", and publishes the outcome (service/service_status.h: the
// service state, and the whole VerificationStatus record from which the window decides what to
// show), then tells the window through NotifyStatusChanged.
//
// Verifications may overlap (a save while one runs). Each start supersedes the ones before it: a
// superseded thread publishes nothing more, and every publication happens under one lock, so the
// shared fields always hold the writes of a single verification, the latest one started.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kerbstone_version.h"

enum class VerifyResult : int {
    Verified = 0,          // success status and the three required fields
    ConnectionFailed = 1,  // not sent, an empty reply, a 5xx or a 429: tried again after a wait
    KeyRejected = 2,       // error status
    BadReply = 3,          // anything else
};

// The fields a Verified reply yields.
struct VerifyReply {
    std::string userId;
    std::string userName;
    std::string latestVersion;
    bool mandatory = false;
};

// Resets the status to connecting and starts KeyVerificationThread on a detached thread.
// Throws std::system_error when the thread cannot be started.
void StartKeyVerification();

// The SAVE & VERIFY action: writes the key to the configuration file and starts a verification.
// A key that could not be saved is not verified (the file still holds the old one): the result
// line says so in the failure colour. A verification thread that cannot start is reported the same
// way. Runs on the UI thread.
void SaveKeyAndVerify(const std::string& key);

// The verification thread's body: 3 s wait, authenticating, 1 s wait, load, verify, publish.
// A check that gets no answer about the key (ConnectionFailed) shows the service as offline,
// leaves the key unchecked without asking for a new one, and is tried again after 5 s, doubling
// to 60 s with jitter, for as long as the program runs or until a later start supersedes it.
void KeyVerificationThread();

// Supersedes the running verification without starting another: it publishes nothing more and
// ends after its current wait or request. Called from a verification's wait hook it stops only
// that verification. For tests; the program never stops checking.
void StopKeyVerification();

// Replaces the seed of the retry waits' jitter, which each process otherwise draws from its start
// time and its memory layout; the same seed gives the same waits (tests).
void SeedRetryJitter(std::uint64_t seed);

// Key checks that ended verified since the start; the sender resumes after a 401 or 403 only
// once this has grown.
unsigned SuccessfulKeyChecks();

// Posts "action=verify" with the shared apiKey. Fills the outputs only for Verified.
VerifyResult VerifyApiKey(std::string& userId, std::string& userName, std::string& latestVersion,
                          bool& mandatory);

// The reply rules of VerifyApiKey for a reply that was received (the empty reply included).
VerifyResult ParseVerifyReply(const std::string& reply, VerifyReply& fields);

// The order of two versions of the form "N.N.N" (one or more parts of decimal digits, any count,
// any length) by their numeric parts from the left: -1 when a is older, 0 when equal, 1 when newer.
// A missing part counts as 0 ("0.4" equals "0.4.0") and leading zeros do not count ("0.3.010" equals
// "0.3.10"). Comparing the bytes instead would put "0.3.9" above "0.3.10". nullopt when either text
// is not such a version (empty, blanks, letters, an empty part such as "0..1" or a final dot).
std::optional<int> CompareVersions(const std::string& a, const std::string& b);

// True when the service's version is newer than kAppVersion. A version that cannot be read is
// never newer: a garbled reply must not offer a download, nor block the uploads if it is marked
// mandatory.
bool IsNewerVersion(const std::string& latestVersion);

// The ProductVersion text of the running executable's version resource, or L"Unknown".
std::wstring GetProductVersion();


// The verification's waits, on the monotonic clock. Tests replace them so they need not sleep;
// nullptr restores the real wait.
using VerificationWait = void (*)(std::chrono::milliseconds duration);
void SetVerificationWait(VerificationWait wait);
