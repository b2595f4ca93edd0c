// The key verification thread and its reply rules. Runs on a detached thread per verification;
// publishes into app/status.h and ui/status_window_state.h.
#include "service/key_verification.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/status.h"
#include "service/config_store.h"
#include "service/http_request.h"
#include "ui/status_window_state.h"

namespace {

constexpr std::uint32_t kSuccessColor = 0x0080FF00;  // red 0, green 255, blue 128
constexpr std::uint32_t kFailureColor = 0x003C3CFF;  // red 255, green 60, blue 60

// Serialises every publication of every verification; with the generation it makes the latest
// started verification the only one that writes.
std::mutex verificationMutex;
unsigned verificationGeneration = 0;  // guarded by verificationMutex

std::atomic<VerificationWait> verificationWait{nullptr};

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

void SetServiceStatus(int state, const std::wstring& line) {
    std::lock_guard<std::mutex> lock(statusMutex);
    serviceState = state;
    serviceStatusLine = line;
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

void PublishFailure(const char* message) {
    authState = kAuthFailed;
    statusWindowState.keyEntryRequired = true;
    SetServiceStatus(kServiceOffline, L"Offline");
    statusWindowState.settingsMessage.Set(message);
    statusWindowState.settingsMessageColor = kFailureColor;
    statusWindowState.verifying = false;
}

void PublishVerified(const std::string& latestVersion, bool mandatory) {
    authState = kAuthVerified;
    if (!latestVersion.empty() && IsNewerVersion(latestVersion)) {
        statusWindowState.latestVersion.Set(latestVersion);
        statusWindowState.updateMandatory = mandatory;
        statusWindowState.updateAvailable = true;
        if (mandatory) uploadsBlocked = true;
    }
    statusWindowState.keyEntryRequired = false;
    SetServiceStatus(kServiceOnline, L"Online");
    statusWindowState.settingsMessage.Set("Verified!");
    statusWindowState.settingsMessageColor = kSuccessColor;
    statusWindowState.verifying = false;
}

void ChoosePrompt() {
    statusWindowState.showUpdatePrompt = false;
    statusWindowState.showKeyEntry = false;
    if (statusWindowState.updateAvailable && statusWindowState.updateMandatory) {
        statusWindowState.showUpdatePrompt = true;
    } else if (statusWindowState.keyEntryRequired) {
        statusWindowState.showKeyEntry = true;
    } else if (statusWindowState.updateAvailable) {
        statusWindowState.showUpdatePrompt = true;
    }
}

struct BadReplyError : std::runtime_error {
    BadReplyError() : std::runtime_error("unreadable verification reply") {}
};

// One verification; generation is the one its start was given. Returns early, publishing
// nothing more, once a later start has superseded it.
void RunKeyVerification(unsigned generation) {
    auto isCurrent = [generation] { return verificationGeneration == generation; };

    const std::string path = ConfigFilePath();
    Wait(std::chrono::seconds(3));
    {
        std::lock_guard<std::mutex> lock(verificationMutex);
        if (!isCurrent()) return;
        SetServiceStatus(kServiceAuthenticating, L"Authenticating Session...");
    }
    Wait(std::chrono::seconds(1));

    try {
        const std::string key = LoadApiKey(path);
        {
            std::lock_guard<std::mutex> lock(verificationMutex);
            if (!isCurrent()) return;
            apiKey.Set(key);
        }
        std::string userId, userName, latestVersion;
        bool mandatory = false;
        const VerifyResult result = VerifyApiKey(userId, userName, latestVersion, mandatory);

        std::lock_guard<std::mutex> lock(verificationMutex);
        if (!isCurrent()) return;
        switch (result) {
            case VerifyResult::Verified:
                PublishVerified(latestVersion, mandatory);
                break;
            case VerifyResult::ConnectionFailed:
                PublishFailure("Error: Server Connection Failed");
                break;
            case VerifyResult::KeyRejected:
                PublishFailure("Error: API Key is Invalid");
                break;
            case VerifyResult::BadReply:
                throw BadReplyError();
        }
    } catch (...) {
        // The exception's own text (a missing file, a missing key line, a bad reply, memory
        // exhaustion) is neither shown nor logged.
        std::lock_guard<std::mutex> lock(verificationMutex);
        if (!isCurrent()) return;
        PublishFailure("API Verification Failed. Please try again");
    }

    std::lock_guard<std::mutex> lock(verificationMutex);
    if (!isCurrent()) return;
    ChoosePrompt();
    PostStatusChanged();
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
        statusWindowState.verifying = true;
        statusWindowState.settingsMessage.Set(std::string());
        std::wstring line = L"Connecting to ";
        for (const char* c = kServiceHost; *c != '\0'; ++c) {
            line.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
        }
        line += L"...";
        SetServiceStatus(kServiceConnecting, line);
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

bool IsNewerVersion(const std::string& latestVersion) {
    static const std::string kOwn = kAppVersion;
    const std::size_t compared = std::min(latestVersion.size(), kOwn.size());
    for (std::size_t i = 0; i < compared; ++i) {
        const unsigned char theirs = static_cast<unsigned char>(latestVersion[i]);
        const unsigned char ours = static_cast<unsigned char>(kOwn[i]);
        if (theirs != ours) return theirs > ours;
    }
    return latestVersion.size() > kOwn.size();
}

VerifyResult VerifyApiKey(std::string& userId, std::string& userName, std::string& latestVersion,
                          bool& mandatory) {
    const std::string agent = "KerbstoneApp/" + WideToUtf8(GetProductVersion());
    const ServiceOutcome outcome = PostToService(VerifyRequest(agent, apiKey.Get()));
    if (!outcome.sent) return VerifyResult::ConnectionFailed;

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

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
