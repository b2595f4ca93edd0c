// The status notice channel (see status_notice.h). A plain atomic pointer: notifiers may run on
// threads that outlive the window, and never wait for one another.
#include "types/status_notice.h"

#include <atomic>

namespace {

std::atomic<StatusListener> listener{nullptr};

}  // namespace

void ConnectStatusListener(StatusListener newListener) {
    listener.store(newListener);
}

void NotifyStatusChanged() {
    if (StatusListener current = listener.load()) current();
}
