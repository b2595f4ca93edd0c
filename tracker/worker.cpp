// The worker thread's loop and connection states (see worker.h).
//
// States: Waiting (not connected; every failed pass pauses 1000 ms), Loading (connected, the
// session text not yet read; retried every pass) and Tracking (each pass samples the trace,
// checks for a completed lap and publishes the display texts). A pass without a new row counts
// as a disconnection only once the telemetry client no longer counts the simulator as connected.
#include "tracker/worker.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/status.h"
#include "service/service_status.h"
#include "diag/log.h"
#include "types/text_encoding.h"
#include "types/saturating_cast.h"
#include "sim/session_info.h"
#include "sim/telemetry.h"
#include "tracker/lap_tracker.h"
#include "tracker/trace_buffer.h"
#include "tracker/trace_sampling.h"
#include "tracker/tracker_links.h"

WorkerState workerState;

namespace {

constexpr std::uint32_t kRowWaitMs = 32;
constexpr int kNoDataPauseMs = 1000;
// Far more rows than the buffers hold: only a writer outrunning the worker reaches it.
constexpr int kMaxRowsPerPass = 64;

// Held by the worker for each pass (never during its pause), so the exit-time cleanup can wait
// for the pass in progress to end and then keep the worker from starting another.
std::mutex workerPassMutex;
std::condition_variable workerWake;
std::atomic<bool> workerStopRequested{false};

// Longer than any pass (a 32 ms wait plus work); bounds exit should a pass ever hang.
constexpr auto kStopWait = std::chrono::seconds(2);

}  // namespace

void FormatLapTime(float bestLapTime, char* text, std::size_t capacity) {
    // Times beyond the int range cannot be split into minutes; treat them as no time at all.
    if (!(bestLapTime > 0.0f) || !(bestLapTime < 2147483648.0f)) {
        std::snprintf(text, capacity, "%s", "--:--.---");
        return;
    }
    int minutes = SaturatingInt32(bestLapTime) / 60;
    float seconds = std::fmod(bestLapTime, 60.0f);
    // A remainder just under 60 would print as "60.000"; it is the next whole minute.
    char secondsText[16];
    std::snprintf(secondsText, sizeof secondsText, "%06.3f", static_cast<double>(seconds));
    if (std::strcmp(secondsText, "60.000") == 0) {
        minutes += 1;
        seconds = 0.0f;
    }
    std::snprintf(text, capacity, "%01d:%06.3f", minutes, static_cast<double>(seconds));
}

void PublishStatus() {
    // The simulator's texts are in the ANSI code page and the window draws the headline as UTF-8,
    // as the lap record sends it: convert before publishing.
    const std::string headline = HeadlineText(sessionInfo.trackDisplayName);
    char time[kLapTextSize];
    char count[kLapTextSize];
    FormatLapTime(lapTracker.bestLapTime, time, sizeof time);
    std::snprintf(count, sizeof count, "Lap: %d", static_cast<int>(lapTracker.currentLap));
    std::lock_guard<std::mutex> lock(statusMutex);
    // The texts change a few times a minute; a post for every row would wake the window 60
    // times a second for nothing.
    if (headline == statusHeadline && std::strcmp(time, lapTimeText) == 0 &&
        std::strcmp(count, lapCountText) == 0) {
        return;
    }
    CopyStatusText(statusHeadline, headline.c_str());
    CopyStatusText(lapTimeText, time);
    CopyStatusText(lapCountText, count);
    PostStatusChanged();
}

std::string HeadlineText(const char* ansiName) {
    std::string utf8 = AnsiToUtf8(ansiName);
    // Cut to the headline buffer at a character boundary: never half a character.
    if (utf8.size() >= kStatusHeadlineSize) {
        std::size_t end = kStatusHeadlineSize - 1;
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        utf8.resize(end);
    }
    return utf8;
}

void ResetWorkerState() {
    workerState = WorkerState{};
    lapTracker = LapTracker{};
    tracePosition = TracePosition{};
    tracePosition.lastSampleTime = trackerLinks.steadyNow();
    sessionInfo = SessionInfo{};
    std::lock_guard<std::mutex> lock(traceMutex);
    traceBuffer.clear();
    traceBuffer.shrink_to_fit();
}

void ResetForNewSession(std::int32_t sessionUniqueId) {
    workerState.sessionUniqueId = sessionUniqueId;
    workerState.sessionLoaded = false;
    lapTracker.currentLap = 0;
    lapTracker.lastLap = -1;
    lapTracker.highestLapRecorded = 0;
    sessionInfo.playerCarIdx = -1;
    lapTracker.bestLapTime = -1.0f;
    CopyStatusText(sessionInfo.trackDisplayName, "Loading Info...");
    ResetTrace();
    // The session's first row has no earlier one to measure its step from.
    tracePosition.lastSampleTime = trackerLinks.steadyNow();
    tracePosition.lastSessionTime = -1.0;
    tracePosition.lastRowTick = kNoTick;
}

void RunRowPass() {
    // 0 is never taken as a new session: with 0 from the start, laps are tracked under -1.
    const std::int32_t sessionUniqueId = ReadTelemetryInt("SessionUniqueID");
    if (sessionUniqueId != 0 && sessionUniqueId != workerState.sessionUniqueId) {
        ResetForNewSession(sessionUniqueId);  // also clears sessionLoaded
    }
    if (!workerState.sessionLoaded && LoadSessionInfo()) {
        lapTracker.incidentsAtLapStart = ReadTelemetryInt("PlayerCarMyIncidentCount");
        workerState.sessionLoaded = true;
    }
    if (workerState.sessionLoaded) {
        SampleTrace();
        CheckLapCompleted();
    }
}

bool RunWorkerPass() {
    if (!WaitForData(kRowWaitMs)) {
        // Only a simulator that the client no longer counts as connected (status bit cleared,
        // no new row for 30 s, map gone) ends the session. A row that is merely late, from a
        // hitch in the simulator or a data signal left over from a row already taken, must not:
        // forgetting the session there would drop the lap in progress, its incidents and the
        // best lap.
        if (workerState.simConnected && !IsConnected()) {
            workerState.simConnected = false;
            LogMessage("Disconnected.");
            workerState.sessionUniqueId = -1;
            workerState.sessionLoaded = false;
            // The laps sent belong to the session forgotten: a simulator that comes back without
            // a session identifier (0, never a new session) counts its laps from 1 again.
            lapTracker.highestLapRecorded = 0;
            PostStatusChanged();
        }
        return false;
    }
    if (!workerState.simConnected) {
        workerState.simConnected = true;
        LogMessage("Connected to simulator.");
    }

    // A pass that comes late finds several rows in the buffers: each gets the whole per-row work,
    // oldest first, so no lap change, incident or stretch of the path is missed; the display
    // texts only need the last. The bound keeps a writer faster than the worker from holding
    // the pass (and the exit-time cleanup) forever; rows left over are the next pass's.
    int rows = 0;
    do {
        RunRowPass();
    } while (++rows < kMaxRowsPerPass && TakeNextRow());
    PublishStatus();
    return true;
}

void StopTelemetryWorker() {
    workerStopRequested = true;
    // Once the lock is ours the worker is between passes or in its pause, and it checks the flag
    // before it touches the client again. The wait is bounded so that exit never hangs on it.
    std::unique_lock<std::mutex> pass(workerPassMutex, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (!pass.try_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    workerWake.notify_all();
}

void TelemetryWorker() {
    try {
        LogMessage("Worker thread started.");
        // The exit-time cleanup (the client itself is never destroyed): handlers run in reverse
        // order, so at exit the worker is stopped first (out of the client, and starting no
        // further pass that would link the map again) and the map closed after it.
        static std::once_flag registered;
        std::call_once(registered, [] {
            std::atexit(CloseTelemetryMap);
            std::atexit(StopTelemetryWorker);
        });

        lapTracker.lastLap = -1;
        lapTracker.currentLap = 0;
        workerState.sessionLoaded = false;

        for (;;) {
            std::unique_lock<std::mutex> pass(workerPassMutex);
            if (workerStopRequested) break;
            // A late row while connected goes straight back to waiting for the next one.
            if (RunWorkerPass() || workerState.simConnected) continue;
            if (trackerLinks.sleep != nullptr) {
                trackerLinks.sleep(kNoDataPauseMs);
            } else {
                workerWake.wait_for(pass, std::chrono::milliseconds(kNoDataPauseMs),
                                    [] { return workerStopRequested.load(); });
            }
        }
    } catch (...) {
        // The thread ends here; the rest of the program goes on with the last display texts.
        try {
            LogMessage("CRASH in worker thread.");
        } catch (...) {
        }
    }
}
