// The links the program runs with: the telemetry client, the real uploads and the steady clock.
#include "tracker/tracker_links.h"

#include <utility>

#include "service/delivery.h"
#include "sim/telemetry.h"
#include "tracker/trace_sampling.h"

namespace {

void StartLapUploadOf(const LapRecord& record) {
    StartLapUpload(record);
}

// Takes the worker's copy of the lap's trace by value and moves it into the upload call, so the
// wrapper adds no copy of its own.
void StartTraceUploadOf(std::vector<TracePoint> trace, std::int64_t subsessionId, std::int32_t lapNumber,
                        float lapTime) {
    StartTraceUpload(std::move(trace), subsessionId, lapNumber, lapTime);
}

// The worker calls this right after taking a row, so the client's last tick is that row's tick,
// which TraceStepSeconds compares with the previous one to tell a stall from a jump.
std::int32_t LastRowTick() {
    return GetTelemetryRowCounts().lastTick;
}

}  // namespace

TelemetryAccess ClientTelemetryAccess() {
    // Each of the nine members is set below.
    TelemetryAccess access{};
    access.waitForData = &WaitForData;
    access.takeNextRow = &TakeNextRow;
    access.isConnected = &IsConnected;
    access.varIndex = &GetVarIndex;
    access.varInt = &GetVarInt;
    access.varFloat = &GetVarFloat;
    access.varDouble = &GetVarDouble;
    access.lastTick = &LastRowTick;
    access.loadSessionInfo = [](SessionInfo& info) { return LoadSessionInfo(info); };
    return access;
}

TrackerLinks DefaultTrackerLinks() {
    TrackerLinks links{};
    links.steadyNow = &SteadyClockNs;
    // Null makes the worker use its own pause, which Stop wakes early.
    links.sleep = nullptr;
    links.startTraceUpload = &StartTraceUploadOf;
    links.startLapUpload = &StartLapUploadOf;
    return links;
}
