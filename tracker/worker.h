// The worker thread: follows the simulator for the life of the process, one pass per wake-up and
// the per-row work for every telemetry row published since the previous one. It alone touches the telemetry client, SessionInfo, the lap tracker and the trace
// position; it shares only the display texts (under statusMutex) and the trace buffer (under
// traceMutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct WorkerState {
    bool simConnected = false;           // the last pass obtained telemetry
    std::int32_t sessionUniqueId = -1;   // the tracked session; -1 after a disconnection
    bool sessionLoaded = false;          // its session text has been read into SessionInfo
};

extern WorkerState workerState;

// The thread body. WinMain starts it once as a detached std::thread. It returns only when an
// exception ends it ("CRASH in worker thread.") or when the process is exiting.
void TelemetryWorker();

// One pass of the loop: waits for a row, runs RunRowPass on it and on every further buffered row
// (TakeNextRow), then publishes the display texts once. Returns false when it obtained no row;
// the loop then pauses 1000 ms unless the simulator still counts as connected (the row is only
// late).
bool RunWorkerPass();

// The work of one telemetry row: a new session's reset, loading the session text, the trace
// sample and the lap check.
void RunRowPass();

// Everything the worker keeps, as at process start: its own state, the lap tracker, the trace
// position (measured from now), SessionInfo and the trace buffer. For a worker started afresh.
void ResetWorkerState();

// Forgets the tracked session: lap counters, best lap, player car, headline and trace.
void ResetForNewSession(std::int32_t sessionUniqueId);

// Rewrites the three display texts under statusMutex and posts WM_STATUS_CHANGED.
void PublishStatus();

// The circuit's name (ANSI code page) as the UTF-8 headline the window draws, cut at a character
// boundary to fit statusHeadline.
std::string HeadlineText(const char* ansiName);

// Formats a best lap time as "%01d:%06.3f" (minutes, seconds), or "--:--.---" when there is none.
void FormatLapTime(float bestLapTime, char* text, std::size_t capacity);

// Exit-time cleanup: waits for the worker to leave its current pass and keeps it from starting
// another, so the telemetry client can be closed under it. The worker registers it with atexit
// after the client's own cleanup, so it runs first.
void StopTelemetryWorker();
