// Storage of the service's published values (see service_status.h). Objects with destructors are
// made on first use and never destroyed: threads that are never joined may use them during exit.
#include "service/service_status.h"

#include <mutex>
#include <utility>

std::atomic<AuthState> authState{kAuthUnknown};
std::atomic<bool> uploadsBlocked{false};
// Made on the heap and never deleted, so the object outlives static destruction.
SharedText& apiKey = *new SharedText();

namespace {

// The function-local static is made on the first call, with C++'s thread-safe initialisation, and
// what it points to is never freed.
GuardedValue<VerificationStatus>& TheVerificationStatus() {
    static auto* status = new GuardedValue<VerificationStatus>();
    return *status;
}

GuardedValue<ServiceStatus>& TheServiceStatus() {
    static auto* status = new GuardedValue<ServiceStatus>();
    return *status;
}

}  // namespace

VerificationStatus ReadVerificationStatus() {
    return TheVerificationStatus().Get();
}

unsigned PublishVerificationStatus(VerificationStatus status) {
    GuardedValue<VerificationStatus>& shared = TheVerificationStatus();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // The number comes from the stored record under the lock, so any sequence in the argument is
    // ignored; a stored 4 makes this publication 5.
    status.sequence = shared.value.sequence + 1;
    shared.value = std::move(status);
    return shared.value.sequence;
}

ServiceStatus ReadServiceStatus() {
    return TheServiceStatus().Get();
}

void SetServiceState(ServiceState state) {
    GuardedValue<ServiceStatus>& shared = TheServiceStatus();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // Only the state changes; the delivery counts stored beside it stay as they were.
    shared.value.state = state;
}

bool SetDeliveryStatus(int lapsWaiting, int lapsRefused, const std::string& lastLapFate) {
    GuardedValue<ServiceStatus>& shared = TheServiceStatus();
    std::lock_guard<std::mutex> lock(shared.mutex);
    ServiceStatus& value = shared.value;
    // Comparing and writing under one lock means two callers with the same values cannot both see
    // a change and both get true.
    if (value.lapsWaiting == lapsWaiting && value.lapsRefused == lapsRefused && value.lastLapFate == lastLapFate) {
        return false;
    }
    value.lapsWaiting = lapsWaiting;
    value.lapsRefused = lapsRefused;
    value.lastLapFate = lastLapFate;
    return true;
}
