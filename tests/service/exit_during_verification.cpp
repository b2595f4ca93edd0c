// A verification still under way when the program exits. Its thread is never joined, so it loads
// the key, asks the service and publishes its outcome after the exit-time destructors have run:
// every object it writes must still exist then. A destroyed shared text that is given a new
// value frees its buffer a second time, which AddressSanitizer reports. Prints "published after
// exit" when the thread ended cleanly.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "service/service_status.h"
#include "tests/fakes/fake_status_post.h"
#include "tests/fakes/fake_config_store.h"
#include "tests/fakes/fake_http_request.h"
#include "service/key_verification.h"

namespace {

// Leaked on purpose: they are used until the very end.
std::atomic<bool>& exiting = *new std::atomic<bool>(false);
std::atomic<bool>& published = *new std::atomic<bool>(false);
std::atomic<bool>& waiting = *new std::atomic<bool>(false);

// Made before every other object of the program that has a destructor, so destroyed after all of
// them: it lets the held verification go and keeps the process alive until the verification ends.
struct LastToGo {
    ~LastToGo() {
        exiting = true;
        for (int i = 0; i < 10000 && !published; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::printf("%s\n", published ? "published after exit" : "verification never ended");
        std::fflush(stdout);
    }
};
__attribute__((init_priority(101))) LastToGo lastToGo;


}  // namespace

int main() {
    char pattern[] = "/tmp/kerbstone-exit-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::string root = pattern;
    mkdir((root + "/Kerbstone").c_str(), 0777);
    // Keys longer than a string's inline buffer, so that the texts live on the heap.
    std::ofstream(root + "/Kerbstone/iracing_config", std::ios::binary)
        << "API_Key=a-key-long-enough-to-live-on-the-heap";
    apiKey.Set("the-key-of-an-earlier-verification");
    SetNativeAppDataFolder(root);
    // The verification is held in its first wait until the program exits.
    SetVerificationWait([](std::chrono::milliseconds) {
        if (waiting.exchange(true)) return;
        while (!exiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The destructors of the program's objects have run by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    ConnectStatusPosts();
    statusPostHook = [] { published = true; };
    SetServiceResponder([](const RecordedRequest&) {
        ServiceOutcome outcome;
        outcome.sent = true;
        outcome.reply = R"({"status":"error","message":"a reply long enough to live on the heap"})";
        return outcome;
    });
    StartKeyVerification();
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;  // exit with the verification still under way
}
