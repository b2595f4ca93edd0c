// The simulator stand-in: creates the simulator's named memory map and data-valid event and plays
// a scenario into them (see scenario.h for the format), for tests and the demo under Wine.
//
//   sim_standin.exe SCENARIO [--rate ROWS_PER_SECOND] [--record FILE] [--ready FILE]
//                            [--linger SECONDS] [--quiet]
//
//   --rate     rows published per second of wall time (default: the simulator's own, 60); simulator
//              time still advances one row period per row, so stalls and status_off pauses keep
//              their wall-clock length
//   --record   also write the JSON lines of what was played to FILE (flushed line by line)
//   --ready    create FILE once the mapping, the event and the first session text exist
//   --linger   keep the map open (status bit cleared) this long after the scenario ends (default 0)
//   --quiet    no JSON lines on stdout
// A command written "until NAME" waits for the event "Local\NAME" (made here if the test has not
// made it yet) for at most kUntilLimitSeconds, which only bounds a test that died.
// Exit code 0 after the scenario, 2 for bad arguments or scenario, 3 when the map cannot be made,
// 4 when an "until" event was never set.
#include <windows.h>
#include <mmsystem.h>  // timeBeginPeriod: 1 ms sleeps for a steady row pace

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "sim/telemetry.h"
#include "tools/sim_standin/map_writer.h"
#include "tools/sim_standin/scenario.h"

namespace {

constexpr double kUntilLimitSeconds = 300.0;

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void SleepUntil(double when) {
    for (;;) {
        const double left = when - Now();
        if (left <= 0) return;
        Sleep(left > 0.002 ? static_cast<DWORD>((left - 0.001) * 1000) : 0);
    }
}

int Usage(const char* message) {
    std::fprintf(stderr, "sim_standin: %s\nusage: sim_standin SCENARIO [--rate N] [--record FILE] [--ready FILE] [--linger S] [--quiet]\n", message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenarioPath, recordPath, readyPath;
    double rate = kRowsPerSecond, linger = 0.0;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        if (a == "--rate") {
            const char* v = value("rate");
            rate = v ? std::atof(v) : 0.0;
            if (!(rate > 0)) return Usage("--rate needs rows per second above 0");
        } else if (a == "--record") {
            const char* v = value("record");
            if (!v) return Usage("--record needs a file");
            recordPath = v;
        } else if (a == "--ready") {
            const char* v = value("ready");
            if (!v) return Usage("--ready needs a file");
            readyPath = v;
        } else if (a == "--linger") {
            const char* v = value("linger");
            linger = v ? std::atof(v) : -1.0;
            if (!(linger >= 0)) return Usage("--linger needs seconds");
        } else if (a == "--quiet") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (scenarioPath.empty()) {
            scenarioPath = a;
        } else {
            return Usage("one scenario only");
        }
    }
    if (scenarioPath.empty()) return Usage("no scenario given");

    Scenario scenario;
    std::string error;
    if (!LoadScenarioFile(scenarioPath, &scenario, &error)) {
        std::fprintf(stderr, "sim_standin: %s: %s\n", scenarioPath.c_str(), error.c_str());
        return 2;
    }

    const std::size_t size = MapRequiredSize(scenario.layout);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                        "Local\\IRSDKMemMapFileName");
    if (mapping == nullptr) {
        std::fprintf(stderr, "sim_standin: cannot create the mapping (error %lu)\n", GetLastError());
        return 3;
    }
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
    // Auto-reset: each row releases one waiting reader, as the client waits with a time-out anyway.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Local\\IRSDKDataValidEvent");
    if (view == nullptr || event == nullptr) {
        std::fprintf(stderr, "sim_standin: cannot map the view or create the event (error %lu)\n", GetLastError());
        return 3;
    }

    FILE* record = nullptr;
    if (!recordPath.empty() && (record = std::fopen(recordPath.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "sim_standin: cannot write %s\n", recordPath.c_str());
        return 2;
    }
    auto flushRecords = [&](ScenarioPlayer& player) {
        for (const std::string& line : player.TakeRecords()) {
            if (!quiet) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            }
            if (record) {
                std::fprintf(record, "%s\n", line.c_str());
                std::fflush(record);
            }
        }
    };

    // The events of "until" commands, by name, and when the wait for the current one began.
    std::map<std::string, HANDLE> untilEvents;
    auto untilEvent = [&](const std::string& name) {
        HANDLE& h = untilEvents[name];
        if (h == nullptr) h = CreateEventA(nullptr, TRUE, FALSE, ("Local\\" + name).c_str());
        return h;
    };
    std::string holding;
    double holdingSince = 0.0;
    auto untilTimedOut = [&](const std::string& name) {
        std::fprintf(stderr, "sim_standin: nobody set the event %s within %.0f s\n", name.c_str(), kUntilLimitSeconds);
        return 4;
    };

    timeBeginPeriod(1);
    MapWriter map(scenario.layout, view, size);
    ScenarioPlayer player(scenario, map);
    double next = Now();
    bool readyWritten = readyPath.empty();
    int status = 0;
    for (;;) {
        const ScenarioPlayer::Step step = player.Next();
        flushRecords(player);
        if (!readyWritten) {
            if (FILE* ready = std::fopen(readyPath.c_str(), "w")) std::fclose(ready);
            readyWritten = true;
        }
        if (step.kind == ScenarioPlayer::Step::kDone) break;
        if (step.kind == ScenarioPlayer::Step::kRow) {
            SetEvent(event);
            next += 1.0 / rate;
            if (!step.until.empty()) {
                if (holding != step.until) {
                    holding = step.until;
                    holdingSince = Now();
                }
                HANDLE until = untilEvent(step.until);
                if (until != nullptr && WaitForSingleObject(until, 0) == WAIT_OBJECT_0) {
                    player.Release();
                    holding.clear();
                } else if (Now() - holdingSince > kUntilLimitSeconds) {
                    status = untilTimedOut(step.until);
                    break;
                }
            }
        } else if (!step.until.empty()) {
            HANDLE until = untilEvent(step.until);
            if (until == nullptr ||
                WaitForSingleObject(until, static_cast<DWORD>(kUntilLimitSeconds * 1000)) != WAIT_OBJECT_0) {
                status = untilTimedOut(step.until);
                break;
            }
            next = Now();
        } else {
            next = Now() + step.pauseSeconds;
        }
        SleepUntil(next);
    }
    flushRecords(player);
    if (linger > 0) SleepUntil(Now() + linger);
    timeEndPeriod(1);
    if (record) std::fclose(record);
    for (auto& named : untilEvents)
        if (named.second) CloseHandle(named.second);
    UnmapViewOfFile(view);
    CloseHandle(event);
    CloseHandle(mapping);
    return status;
}
