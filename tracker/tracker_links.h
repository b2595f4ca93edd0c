// What the worker reaches outside lap tracking, handed to it when it is made: the telemetry
// client's calls, and its links (the two uploads, the steady clock and the pause after a pass
// without data). The program uses the defaults; tests and benchmarks put a scripted clock and
// recorders in their place. (The client itself has a replaceable platform, see sim/telemetry.h.)
#pragma once

#include <cstdint>
#include <vector>

#include "service/lap_upload.h"
#include "service/trace_upload.h"
#include "sim/session_info.h"

struct TelemetryAccess {
    bool (*waitForData)(std::uint32_t timeoutMs);
    bool (*takeNextRow)();
    bool (*isConnected)();
    int (*varIndex)(const char* name);
    std::int32_t (*varInt)(int index);
    float (*varFloat)(int index);
    double (*varDouble)(int index);
    std::int32_t (*lastTick)();  // the tick of the row taken last
    bool (*loadSessionInfo)(SessionInfo& info);
};

// The process's telemetry client.
TelemetryAccess ClientTelemetryAccess();

struct TrackerLinks {
    std::int64_t (*steadyNow)();  // nanoseconds
    // The 1000 ms pause after a pass without data. Null: the worker's own pause, which Stop cuts
    // short.
    void (*sleep)(int milliseconds);
    // Handed the worker's copy of the lap's trace.
    void (*startTraceUpload)(std::vector<TracePoint> trace, std::int64_t subsessionId,
                             std::int32_t lapNumber, float lapTime);
    void (*startLapUpload)(const LapRecord& record);
};

// The real uploads and the steady clock.
TrackerLinks DefaultTrackerLinks();
