// The worker without the window: runs the program's real worker (and through it the real lap and
// trace uploads) the way WinMain starts it, on the worker's own thread, with the key state given
// on the command line instead of a verification. For end-to-end tests under Wine beside the
// simulator and service stand-ins.
//
//   worker_harness.exe [--key KEY] [--auth verified|rejected|unknown] [--blocked]
//                      [--stop-file FILE] [--seconds N]
//
//   --key        the API key the uploads send (default "harness-key")
//   --auth       authState while the worker runs: 1, 2 or 0 (default verified)
//   --blocked    a mandatory update is pending (uploadsBlocked set)
//   --stop-file  return from main once FILE exists
//   --seconds    return from main after N seconds at the latest (default 600)
//
// At the end main stops the worker and closes the telemetry map, as the program does when its
// message loop ends. The log "telemetry_log.txt" goes to the current folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "service/service_status.h"
#include "sim/telemetry.h"
#include "tracker/worker.h"

namespace {

int Usage(const std::string& message) {
    std::fprintf(stderr,
                 "worker_harness: %s\nusage: worker_harness [--key KEY] [--auth verified|rejected|unknown] "
                 "[--blocked] [--stop-file FILE] [--seconds N]\n",
                 message.c_str());
    return 2;
}

bool FileExists(const std::string& path) {
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string key = "harness-key", stopFile;
    AuthState auth = kAuthVerified;
    bool blocked = false;
    double seconds = 600.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--key" && hasValue) {
            key = argv[++i];
        } else if (a == "--auth" && hasValue) {
            const std::string v = argv[++i];
            if (v == "verified") auth = kAuthVerified;
            else if (v == "rejected") auth = kAuthFailed;
            else if (v == "unknown") auth = kAuthUnknown;
            else return Usage("unknown --auth " + v);
        } else if (a == "--blocked") {
            blocked = true;
        } else if (a == "--stop-file" && hasValue) {
            stopFile = argv[++i];
        } else if (a == "--seconds" && hasValue) {
            seconds = std::atof(argv[++i]);
            if (!(seconds > 0)) return Usage("--seconds needs a positive number");
        } else {
            return Usage("unknown or incomplete option " + a);
        }
    }

    apiKey.Set(key);
    authState = auth;
    uploadsBlocked = blocked;

    // Never destroyed, as in the program: a worker left detached by Stop still uses it.
    Worker* worker = new Worker(ClientTelemetryAccess(), DefaultTrackerLinks());
    worker->Start();

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (!stopFile.empty() && FileExists(stopFile)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("worker_harness: stopping\n");
    std::fflush(stdout);
    if (!worker->Stop(std::chrono::steady_clock::now() + std::chrono::seconds(2))) {
        std::printf("worker_harness: the worker did not stop in time\n");
        std::fflush(stdout);
        return 3;
    }
    CloseTelemetryMap();
    return 0;
}
