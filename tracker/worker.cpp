// The worker's loop and connection states (see worker.h).
#include "tracker/worker.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "diag/log.h"
#include "service/service_status.h"
#include "tracker/display_texts.h"
#include "types/status_notice.h"

namespace {

constexpr std::uint32_t kRowWaitMs = 32;
constexpr int kNoDataPauseMs = 1000;
// Far more rows than the buffers hold: only a writer outrunning the worker reaches it.
constexpr int kMaxRowsPerPass = 64;
// Longer than any pass (a 32 ms wait plus work); bounds the destructor's wait.
constexpr auto kDestructorStopWait = std::chrono::seconds(2);

}  // namespace

Worker::Worker(TelemetryAccess telemetry, TrackerLinks links)
    : telemetry_(telemetry), links_(links), control_(std::make_shared<Control>()) {
    ResetSession();
}

Worker::~Worker() {
    if (!Stop(std::chrono::steady_clock::now() + kDestructorStopWait)) {
        // The thread still runs on this object; going on would let it use freed memory.
        std::terminate();
    }
}

void Worker::Start() {
    {
        std::lock_guard<std::mutex> lock(control_->mutex);
        control_->ended = false;
    }
    std::shared_ptr<Control> control = control_;
    try {
        thread_ = std::thread([this, control] {
            Run();
            // From here on only the shared control is touched: the worker may already be gone.
            std::lock_guard<std::mutex> lock(control->mutex);
            control->ended = true;
            control->wake.notify_all();
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(control_->mutex);
        control_->ended = true;
        throw;
    }
}

bool Worker::Stop(std::chrono::steady_clock::time_point deadline) {
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(control_->mutex);
        control_->stopRequested = true;
        control_->wake.notify_all();
        ended = control_->wake.wait_until(lock, deadline, [this] { return control_->ended; });
    }
    if (thread_.joinable()) {
        if (ended) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
    return ended;
}

std::int32_t Worker::ReadInt(const char* name) const {
    return telemetry_.varInt(telemetry_.varIndex(name));
}

float Worker::ReadFloat(const char* name) const {
    return telemetry_.varFloat(telemetry_.varIndex(name));
}

void Worker::ResetSession() {
    state_.sessionUniqueId = -1;
    state_.sessionLoaded = false;
    session_ = SessionInfo{};
    laps_ = LapTracker{};
    trace_.points.clear();  // keeps its storage
    trace_.position = TracePosition{};
    // The session's first row has no earlier one to measure its step from.
    trace_.position.lastSampleTime = links_.steadyNow();
}

void Worker::SampleTrace() {
    const std::int64_t now = links_.steadyNow();
    const int sessionTimeIndex = telemetry_.varIndex("SessionTime");
    const double sessionTime = sessionTimeIndex >= 0 ? telemetry_.varDouble(sessionTimeIndex) : std::nan("");
    const float speed = ReadFloat("Speed");
    const float yawNorth = ReadFloat("YawNorth");
    // The row just taken is the last one the client took: its tick is the client's.
    const std::int32_t tick = telemetry_.lastTick();
    AdvanceTraceBy(trace_, TraceStepSeconds(trace_.position, now, sessionTime, tick), speed, yawNorth);
}

void Worker::CheckLap() {
    // Each read is a search by name, the bulk of a pass: a row the player's car is not on camera
    // in needs only the camera, and the lap time matters only when the lap number changed.
    LapRow row;
    row.camCarIdx = ReadInt("CamCarIdx");
    if (row.camCarIdx == session_.playerCarIdx) {
        row.lap = ReadInt("Lap");
        row.incidents = ReadInt("PlayerCarMyIncidentCount");
        if (row.lap != laps_.lastLap) row.lastLapTime = ReadFloat("LapLastLapTime");
    }
    const LapCheck check = CheckLapCompleted(laps_, row, session_.playerCarIdx);
    if (check.recorded) {
        const std::int32_t sessionUniqueId = state_.sessionUniqueId;
        // The record is handed over before the trace: the sender may wake between the two, and a
        // lap's record must never go after its trace. It is handed over unless the service
        // rejected the key: while the key is unchecked or a mandatory update is pending the
        // record waits in the outbox, so a lap driven offline is not lost.
        if (authState.load() != kAuthFailed) {
            links_.startLapUpload(
                BuildLapRecord(session_, check.lapNumber, check.lapTime, check.incidents, sessionUniqueId));
        }
        // The upload gets its own copy, taken here on the worker's thread, before the reset.
        links_.startTraceUpload(trace_.points, static_cast<std::int64_t>(sessionUniqueId), check.lapNumber,
                                check.lapTime);
    }
    if (check.newTrace) ResetTrace(trace_);
}

void Worker::PublishStatus() {
    DisplayTexts texts;
    // The simulator's texts are in the ANSI code page and the window draws the headline as
    // UTF-8, as the lap record sends it. Until the session's text is read there is no circuit to
    // name: the headline says so, and the session information keeps its defaults.
    const std::string headline = state_.sessionLoaded ? HeadlineText(session_.trackDisplayName) : kLoadingHeadline;
    CopyStatusText(texts.headline, headline.c_str());
    FormatLapTime(laps_.bestLapTime, texts.lapTime, sizeof texts.lapTime);
    FormatLapCount(laps_.currentLap, texts.lapCount, sizeof texts.lapCount);
    // The texts change a few times a minute; a post for every row would wake the window 60
    // times a second for nothing.
    if (PublishDisplayTexts(texts)) NotifyStatusChanged();
}

void Worker::RunRowPass() {
    // 0 is never taken as a new session: with 0 from the start, laps are tracked under -1.
    const std::int32_t sessionUniqueId = ReadInt("SessionUniqueID");
    if (sessionUniqueId != 0 && sessionUniqueId != state_.sessionUniqueId) {
        ResetSession();
        state_.sessionUniqueId = sessionUniqueId;
    }
    if (!state_.sessionLoaded && telemetry_.loadSessionInfo(session_)) {
        laps_.incidentsAtLapStart = ReadInt("PlayerCarMyIncidentCount");
        state_.sessionLoaded = true;
    }
    if (state_.sessionLoaded) {
        SampleTrace();
        CheckLap();
    }
}

bool Worker::RunPass() {
    if (!telemetry_.waitForData(kRowWaitMs)) {
        // Only a simulator that the client no longer counts as connected (status bit cleared,
        // no new row for 30 s, map gone) ends the session. A row that is merely late, from a
        // hitch in the simulator or a data signal left over from a row already taken, must not:
        // forgetting the session there would drop the lap in progress, its incidents and the
        // best lap.
        if (state_.simConnected && !telemetry_.isConnected()) {
            state_.simConnected = false;
            LogMessage("Disconnected.");
            // Whatever comes back, with the same identifier, another or none (0), is a session
            // of its own. The display texts stay as they were until the next row.
            ResetSession();
            NotifyStatusChanged();
        }
        return false;
    }
    if (!state_.simConnected) {
        state_.simConnected = true;
        LogMessage("Connected to simulator.");
    }

    // A pass that comes late finds several rows in the buffers: each gets the whole per-row work,
    // oldest first, so no lap change, incident or stretch of the path is missed; the display
    // texts only need the last. The bound keeps a writer faster than the worker from holding
    // the pass (and Stop) forever; rows left over are the next pass's.
    int rows = 0;
    do {
        RunRowPass();
    } while (++rows < kMaxRowsPerPass && telemetry_.takeNextRow());
    PublishStatus();
    return true;
}

void Worker::Pause() {
    if (links_.sleep != nullptr) {
        links_.sleep(kNoDataPauseMs);
        return;
    }
    std::unique_lock<std::mutex> lock(control_->mutex);
    control_->wake.wait_for(lock, std::chrono::milliseconds(kNoDataPauseMs),
                            [this] { return control_->stopRequested.load(); });
}

void Worker::Run() {
    try {
        LogMessage("Worker thread started.");
        while (!control_->stopRequested) {
            // A late row while connected goes straight back to waiting for the next one.
            if (RunPass() || state_.simConnected) continue;
            Pause();
        }
    } catch (...) {
        // The thread ends here; the rest of the program goes on with the last display texts.
        try {
            LogMessage("CRASH in worker thread.");
        } catch (...) {
        }
    }
}
