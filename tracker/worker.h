// The worker: follows the simulator on a thread of its own, one pass per wake-up and the per-row
// work for every telemetry row published since the previous one. It owns everything a session
// has (the session information, the lap tracker, the trace) and touches it on its thread only;
// it shares the display texts (published whole) and hands each upload a copy of what it sends.
//
// States: Waiting (not connected; every failed pass pauses 1000 ms), Loading (connected, the
// session text not yet read; retried every pass) and Tracking (each pass samples the trace,
// checks for a completed lap and publishes the display texts).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/session_info.h"
#include "tracker/lap_tracker.h"
#include "tracker/trace_sampling.h"
#include "tracker/tracker_links.h"

struct WorkerState {
    bool simConnected = false;           // the last pass obtained telemetry
    std::int32_t sessionUniqueId = -1;   // the tracked session; -1 after a disconnection
    bool sessionLoaded = false;          // its session text has been read into the session info
};

// The headline shown while a session's text has not been read yet.
constexpr char kLoadingHeadline[] = "Loading Info...";

class Worker {
public:
    Worker(TelemetryAccess telemetry, TrackerLinks links);
    // Stops a running thread first. Must not run while a thread that Stop left detached still
    // runs: it would use the object after it is gone, so such a worker is ended with std::terminate.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts Run on the worker's own thread. Once.
    void Start();

    // Asks the thread to stop (it ends after the pass in progress; a pause is cut short) and
    // waits until `deadline` for it to end. True when it ended: no further call into the
    // telemetry client or the links is made. False when a pass is still running at the deadline
    // (a hung pass): the thread is left detached and keeps using this object, which must then
    // never be destroyed. A later Stop waits for it again. True at once when never started.
    bool Stop(std::chrono::steady_clock::time_point deadline);

    // The thread body: passes until Stop asks, or until an exception ends it ("CRASH in worker
    // thread."). Start runs it; tests may call it on their own thread.
    void Run();

    // One pass: waits for a row, runs the per-row work on it and on every further buffered row,
    // then publishes the display texts once. False when it obtained no row; the loop then pauses
    // 1000 ms unless the simulator still counts as connected (the row is only late).
    bool RunPass();

    const WorkerState& State() const { return state_; }
    const SessionInfo& Session() const { return session_; }
    const LapTracker& Laps() const { return laps_; }
    const TraceState& Trace() const { return trace_; }
    // Tests and benchmarks seed the trace through it; the worker's thread must not be running.
    TraceState& Trace() { return trace_; }

private:
    // What Stop and the thread share. The thread holds its own reference, so it may signal its
    // end after the worker is gone.
    struct Control {
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> stopRequested{false};
        bool ended = true;  // no thread running
    };

    void RunRowPass();
    // Puts everything a session owns back to its defaults: a new session, a disconnection and
    // construction all start from here. Only the connection flag is kept.
    void ResetSession();
    void SampleTrace();
    void CheckLap();
    void PublishStatus();
    void Pause();
    std::int32_t ReadInt(const char* name) const;
    float ReadFloat(const char* name) const;

    TelemetryAccess telemetry_;
    TrackerLinks links_;
    WorkerState state_;
    SessionInfo session_;
    LapTracker laps_;
    TraceState trace_;
    std::shared_ptr<Control> control_;
    std::thread thread_;
};
