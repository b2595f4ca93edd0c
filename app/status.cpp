// Storage and initial values of the shared status (see status.h). Objects with destructors are
// made on first use and never destroyed: threads that are never joined may use them during exit.
#include "app/status.h"

#include <utility>

std::mutex& statusMutex = *new std::mutex();

int serviceState = kServiceNotStarted;
std::wstring& serviceStatusLine = *new std::wstring(L"Initializing...");
int lapsWaiting = 0;
int lapsRefused = 0;
std::string& lastLapFate = *new std::string();

std::atomic<AuthState> authState{kAuthUnknown};
std::atomic<bool> uploadsBlocked{false};
SharedText& apiKey = *new SharedText();

std::atomic<void*> statusWindow{nullptr};

namespace {

GuardedValue<VerificationStatus>& TheVerificationStatus() {
    static GuardedValue<VerificationStatus>* status = new GuardedValue<VerificationStatus>();
    return *status;
}

}  // namespace

VerificationStatus ReadVerificationStatus() {
    return TheVerificationStatus().Get();
}

unsigned PublishVerificationStatus(VerificationStatus status) {
    GuardedValue<VerificationStatus>& shared = TheVerificationStatus();
    std::lock_guard<std::mutex> lock(shared.mutex);
    status.sequence = shared.value.sequence + 1;
    shared.value = std::move(status);
    return shared.value.sequence;
}
