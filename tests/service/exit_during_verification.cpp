// A verification still under way when the program exits. Its thread is never joined, so it loads
// the key, asks the service and publishes its outcome after the exit-time destructors have run:
// every object it writes must still exist then. A destroyed shared text that is given a new
// value frees its buffer a second time, which AddressSanitizer reports. Prints "published after
// exit" when the thread ended cleanly.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "service/service_status.h"
#include "tests/fakes/fake_status_post.h"
#include "tests/fakes/fake_config_store.h"
#include "tests/fakes/fake_http_request.h"
#include "service/key_verification.h"

namespace {

// The three moments the program and the verification thread tell each other about, under one lock.
// Leaked on purpose: they are used until the very end.
std::mutex& moments = *new std::mutex;
std::condition_variable& momentReached = *new std::condition_variable;
bool exiting = false;   // the program's objects are destroyed
bool published = false;  // the verification published its outcome
bool waiting = false;    // the verification is held in its first wait

void Reach(bool& moment) {
    std::lock_guard<std::mutex> lock(moments);
    moment = true;
    momentReached.notify_all();
}

// Waits for a moment; the time only bounds a hang.
bool AwaitMoment(const bool& moment) {
    std::unique_lock<std::mutex> lock(moments);
    return momentReached.wait_for(lock, std::chrono::seconds(60), [&moment] { return moment; });
}

// Made before every other object of the program that has a destructor, so destroyed after all of
// them: it lets the held verification go and keeps the process alive until the verification ends.
struct LastToGo {
    ~LastToGo() {
        Reach(exiting);
        const bool ended = AwaitMoment(published);
        std::printf("%s\n", ended ? "published after exit" : "verification never ended");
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
        {
            std::lock_guard<std::mutex> lock(moments);
            if (waiting) return;
        }
        Reach(waiting);
        // Set by the last destructor: the program's objects are gone by now.
        AwaitMoment(exiting);
    });
    ConnectStatusPosts();
    statusPostHook = [] { Reach(published); };
    SetServiceResponder([](const RecordedRequest&) {
        ServiceOutcome outcome;
        outcome.sent = true;
        outcome.reply = R"({"status":"error","message":"a reply long enough to live on the heap"})";
        return outcome;
    });
    StartKeyVerification();
    if (!AwaitMoment(waiting)) return 3;
    return 0;  // exit with the verification still under way
}
