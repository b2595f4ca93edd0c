// The bound on upload threads in flight and their start (see upload_threads.h).
#include "service/upload_threads.h"

#include <atomic>
#include <string>
#include <exception>
#include <thread>

#include "diag/log.h"

namespace {

// Plain atomics with no destructor: detached upload threads may still give their slot back while
// the process runs its exit-time destructors.
std::atomic<int> uploadsInFlight{0};
std::atomic<UploadThreadStart> threadStart{nullptr};

void StartDetached(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

}  // namespace

void SetUploadThreadStart(UploadThreadStart start) {
    threadStart = start;
}

int UploadsInFlight() {
    return uploadsInFlight.load();
}

bool LaunchUpload(const char* what, std::function<void()> body) {
    // Take a slot first, so that two laps ending together can never both slip past the bound.
    if (uploadsInFlight.fetch_add(1) >= kMaxUploadsInFlight) {
        uploadsInFlight.fetch_sub(1);
        LogMessage(std::string(what) + " dropped: " + std::to_string(kMaxUploadsInFlight) +
                   " uploads still waiting for the service.");
        return false;
    }
    auto run = [owned = std::move(body)] {
        try {
            owned();
        } catch (...) {
            // The bodies contain their own failures; nothing may end the process from here.
        }
        uploadsInFlight.fetch_sub(1);
    };
    try {
        UploadThreadStart start = threadStart.load();
        (start != nullptr ? start : &StartDetached)(std::move(run));
    } catch (const std::exception& error) {
        // std::system_error when no thread can be had; memory exhaustion copying the body.
        uploadsInFlight.fetch_sub(1);
        LogMessage(std::string(what) + " dropped: no thread could be started (" + error.what() + ").");
        return false;
    }
    return true;
}
