// The key verification thread and its reply rules. Runs on a detached thread per verification;
// publishes in service/service_status.h, from which the window decides what to show.
#include "service/key_verification.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "service/config_store.h"
#include "service/delivery_rules.h"
#include "service/http_request.h"
#include "service/service_status.h"
#include "types/status_notice.h"
#include "diag/crash_dump.h"
#include "diag/log.h"

namespace {

// Serialises every publication of every verification; with the generation it makes the latest
// started verification the only one that writes. Never destroyed: a verification thread may
// still run while the process exits.
std::mutex& verificationMutex = *new std::mutex();
unsigned verificationGeneration = 0;  // guarded by verificationMutex

std::atomic<VerificationWait> verificationWait{nullptr};
std::atomic<unsigned> keyChecksPassed{0};
// The generation of the verification running on this thread; 0 on any other thread.
thread_local unsigned runningGeneration = 0;

// A seed of this process: the start time and where this process's stack lies. Programs that lost
// the service together must not wait in step, so no two should share it.
std::uint64_t ProcessSeed() {
    int onTheStack = 0;
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 17;
    seed ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&onTheStack)) * 0x9E3779B97F4A7C15ull;
    return seed != 0 ? seed : 0x9E3779B97F4A7C15ull;  // xorshift never leaves 0
}

std::atomic<std::uint64_t> retrySeed{ProcessSeed()};

// Jitter for the retry waits (xorshift64); not for anything secret.
double NextRetryRandom() {
    std::uint64_t x = retrySeed.load();
    std::uint64_t next;
    do {
        next = x;
        next ^= next << 13;
        next ^= next >> 7;
        next ^= next << 17;
    } while (!retrySeed.compare_exchange_weak(x, next));
    return static_cast<double>(next >> 11) / 9007199254740992.0;
}

void WaitMonotonic(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // sleep_until may wake early; keep going until the full time has passed.
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

void Wait(std::chrono::milliseconds duration) {
    VerificationWait wait = verificationWait.load();
    if (wait != nullptr) {
        wait(duration);
    } else {
        WaitMonotonic(duration);
    }
}

// The value of a required key: the text between the first double quote at or after valueStart
// and the next one. Without a closing quote it runs to the end of the reply; without any quote it
// is empty.
std::string QuotedValueAfter(const std::string& reply, std::size_t valueStart) {
    const std::size_t open = reply.find('"', valueStart);
    if (open == std::string::npos) return std::string();
    const std::size_t close = reply.find('"', open + 1);
    if (close == std::string::npos) return reply.substr(open + 1);
    return reply.substr(open + 1, close - open - 1);
}

// The end of a verification that did not verify the key: the service shows offline. Callers hold
// verificationMutex, so the read-modify-write of the shared record cannot interleave with another
// verification's.
void PublishOffline(AuthState auth, bool keyEntryRequired, KeyCheckMessage message) {
    authState = auth;
    SetServiceState(kServiceOffline);
    VerificationStatus status = ReadVerificationStatus();
    status.verifying = false;
    status.finished = true;
    status.keyEntryRequired = keyEntryRequired;
    status.message = message;
    PublishVerificationStatus(std::move(status));
}

// The key was refused (or could not be verified for good): ask for a key.
void PublishFailure(KeyCheckMessage message) { PublishOffline(kAuthFailed, true, message); }

// No answer that says anything about the key: the service counts as unreachable and the key as
// unchecked, the key entry is not forced open, and the caller tries again after a wait.
void PublishUnreachable() { PublishOffline(kAuthUnknown, false, KeyCheckMessage::ConnectionFailed); }

void PublishVerified(const std::string& latestVersion, bool mandatory) {
    authState = kAuthVerified;
    ++keyChecksPassed;
    VerificationStatus status = ReadVerificationStatus();
    if (!latestVersion.empty() && IsNewerVersion(latestVersion)) {
        status.latestVersion = latestVersion;
        status.updateMandatory = mandatory;
        status.updateAvailable = true;
        if (mandatory) uploadsBlocked = true;
    }
    SetServiceState(kServiceOnline);
    status.verifying = false;
    status.finished = true;
    status.keyEntryRequired = false;
    status.message = KeyCheckMessage::Verified;
    PublishVerificationStatus(std::move(status));
}

struct BadReplyError : std::runtime_error {
    BadReplyError() : std::runtime_error("unreadable verification reply") {}
};

// One verification; generation is the one its start was given. Returns early, publishing
// nothing more, once a later start has superseded it.
void RunKeyVerification(unsigned generation) {
    auto isCurrent = [generation] { return verificationGeneration == generation; };
    runningGeneration = generation;
    struct Forget {
        ~Forget() { runningGeneration = 0; }
    } forget;

    const std::string path = ConfigFilePath();
    Wait(std::chrono::seconds(3));
    {
        std::lock_guard<std::mutex> lock(verificationMutex);
        if (!isCurrent()) return;
        SetServiceState(kServiceAuthenticating);
    }
    Wait(std::chrono::seconds(1));

    RetrySchedule retries(&NextRetryRandom);
    for (;;) {
        bool unreachable = false;
        try {
            const std::string key = LoadApiKey(path);
            {
                std::lock_guard<std::mutex> lock(verificationMutex);
                if (!isCurrent()) return;
                apiKey.Set(key);
                SetCrashDumpSecret(key);
            }
            std::string userId, userName, latestVersion;
            bool mandatory = false;
            // One check at a time: the retries are this loop's, and a check superseded by a
            // later start ends after its request.
            const VerifyResult result = VerifyApiKey(userId, userName, latestVersion, mandatory);

            std::lock_guard<std::mutex> lock(verificationMutex);
            if (!isCurrent()) return;
            switch (result) {
                case VerifyResult::Verified:
                    if (retries.Failures() > 0) LogMessage("API key verified after the service came back.");
                    PublishVerified(latestVersion, mandatory);
                    break;
                case VerifyResult::ConnectionFailed:
                    PublishUnreachable();
                    unreachable = true;
                    break;
                case VerifyResult::KeyRejected:
                    PublishFailure(KeyCheckMessage::KeyRejected);
                    break;
                case VerifyResult::BadReply:
                    throw BadReplyError();
            }
        } catch (...) {
            // The exception's own text (a missing file, a missing key line, a bad reply, memory
            // exhaustion) is neither shown nor logged.
            std::lock_guard<std::mutex> lock(verificationMutex);
            if (!isCurrent()) return;
            PublishFailure(KeyCheckMessage::VerificationFailed);
        }
        if (!unreachable) break;

        const std::int64_t delay = retries.NextDelayMs();
        {
            std::lock_guard<std::mutex> lock(verificationMutex);
            if (!isCurrent()) return;
            if (retries.Failures() == 1) {
                LogMessage("API key check got no answer from the service; trying again in " +
                           std::to_string((delay + 999) / 1000) + " s.");
            }
            NotifyStatusChanged();
        }
        Wait(std::chrono::milliseconds(delay));
    }

    std::lock_guard<std::mutex> lock(verificationMutex);
    if (!isCurrent()) return;
    NotifyStatusChanged();
}

}  // namespace

void SetVerificationWait(VerificationWait wait) {
    verificationWait = wait;
}

void StartKeyVerification() {
    unsigned generation;
    {
        std::lock_guard<std::mutex> lock(verificationMutex);
        generation = ++verificationGeneration;
        VerificationStatus status = ReadVerificationStatus();
        status.verifying = true;
        status.finished = false;
        status.message = KeyCheckMessage::None;
        PublishVerificationStatus(std::move(status));
        SetServiceState(kServiceConnecting);
    }
    std::thread([generation] {
        try {
            RunKeyVerification(generation);
        } catch (...) {
            // Only a failure inside the failure handling itself gets here; the thread must not
            // take the process down with it.
        }
    }).detach();
}

namespace {

// Ends a save that cannot be verified with its message in red, so the spinner never turns for it.
void PublishSaveFailure(KeyCheckMessage message) {
    std::lock_guard<std::mutex> lock(verificationMutex);
    VerificationStatus status = ReadVerificationStatus();
    status.verifying = false;
    status.finished = false;
    status.message = message;
    PublishVerificationStatus(std::move(status));
    NotifyStatusChanged();
}

}  // namespace

void SaveKeyAndVerify(const std::string& key) {
    if (!SaveApiKey(key)) {
        // Verifying now would check whatever key the file held before and could say "Verified!"
        // for a key the user did not enter.
        PublishSaveFailure(KeyCheckMessage::KeyNotSaved);
        return;
    }
    try {
        StartKeyVerification();
    } catch (const std::exception&) {
        PublishSaveFailure(KeyCheckMessage::VerificationFailed);  // no thread could be started
    }
}

void KeyVerificationThread() {
    unsigned generation;
    {
        std::lock_guard<std::mutex> lock(verificationMutex);
        generation = verificationGeneration;
    }
    RunKeyVerification(generation);
}

VerifyResult ParseVerifyReply(const std::string& reply, VerifyReply& fields) {
    if (reply.empty()) return VerifyResult::ConnectionFailed;

    if (reply.find("\"status\":\"success\"") != std::string::npos) {
        static const std::string kUserId = "\"user_id\":";
        static const std::string kUserName = "\"username\":";
        static const std::string kLatest = "\"latest_version\":";
        static const std::string kMandatory = "\"is_mandatory\":";
        const std::size_t userId = reply.find(kUserId);
        const std::size_t userName = reply.find(kUserName);
        const std::size_t latest = reply.find(kLatest);
        const std::size_t mandatory = reply.find(kMandatory);
        if (userId == std::string::npos || userName == std::string::npos ||
            latest == std::string::npos) {
            return VerifyResult::BadReply;
        }
        fields.userId = QuotedValueAfter(reply, userId + kUserId.size());
        fields.userName = QuotedValueAfter(reply, userName + kUserName.size());
        fields.latestVersion = QuotedValueAfter(reply, latest + kLatest.size());
        // Anything but the digit 0 right after the colon means mandatory; a reply that ends at the
        // colon says nothing, so it is not mandatory.
        const std::size_t after = mandatory + kMandatory.size();
        fields.mandatory =
            mandatory != std::string::npos && after < reply.size() && reply[after] != '0';
        return VerifyResult::Verified;
    }
    if (reply.find("\"status\":\"error\"") != std::string::npos) return VerifyResult::KeyRejected;
    return VerifyResult::BadReply;
}

namespace {

// The parts of a version, each without its leading zeros ("" for a 0), or nullopt when the text is
// not a version.
std::optional<std::vector<std::string_view>> VersionParts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = std::min(text.find('.', from), text.size());
        if (dot == from) return std::nullopt;  // empty part: "", ".1", "0..1", "1."
        std::string_view part = text.substr(from, dot - from);
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
        }
        const std::size_t firstNonZero = part.find_first_not_of('0');
        parts.push_back(firstNonZero == std::string_view::npos ? std::string_view() : part.substr(firstNonZero));
        if (dot == text.size()) return parts;
        from = dot + 1;
    }
}

// Two parts without leading zeros: the longer one is the larger number; of equal length, the
// digits decide. No conversion, so no part is too long.
int CompareParts(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

std::optional<int> CompareVersions(const std::string& a, const std::string& b) {
    const auto left = VersionParts(a);
    const auto right = VersionParts(b);
    if (!left || !right) return std::nullopt;
    const std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view x = i < left->size() ? (*left)[i] : std::string_view();
        const std::string_view y = i < right->size() ? (*right)[i] : std::string_view();
        if (const int order = CompareParts(x, y); order != 0) return order;
    }
    return 0;
}

bool IsNewerVersion(const std::string& latestVersion) {
    return CompareVersions(latestVersion, kAppVersion) == 1;
}

void StopKeyVerification() {
    std::lock_guard<std::mutex> lock(verificationMutex);
    // From a verification's own wait, only that verification: a later one may already run.
    if (runningGeneration != 0 && runningGeneration != verificationGeneration) return;
    ++verificationGeneration;
}

void SeedRetryJitter(std::uint64_t seed) {
    retrySeed = seed != 0 ? seed : 0x9E3779B97F4A7C15ull;
}

unsigned SuccessfulKeyChecks() {
    return keyChecksPassed.load();
}

VerifyResult VerifyApiKey(std::string& userId, std::string& userName, std::string& latestVersion,
                          bool& mandatory) {
    const std::string agent = "KerbstoneApp/" + WideToUtf8(GetProductVersion());
    const ServiceOutcome outcome = PostToService(VerifyRequest(agent, apiKey.Get()));
    // No answer, an empty one, or the service saying it is down or busy: nothing about the key.
    if (IsUnreachableAnswer(outcome)) return VerifyResult::ConnectionFailed;

    VerifyReply fields;
    const VerifyResult result = ParseVerifyReply(outcome.reply, fields);
    if (result == VerifyResult::Verified) {
        userId = fields.userId;
        userName = fields.userName;
        latestVersion = fields.latestVersion;
        mandatory = fields.mandatory;
    }
    return result;
}
