// What the worker starts or waits on outside lap tracking: the two uploads, the steady clock and
// the pause after a pass without data. The program keeps the defaults; tests and benchmarks put a
// scripted clock and recorders in their place before the worker runs. (The simulator link has
// its own replaceable platform, see sim/telemetry.h.)
#pragma once

#include <cstdint>

#include "service/lap_upload.h"

struct TrackerLinks {
    std::int64_t (*steadyNow)();  // nanoseconds
    // The 1000 ms pause after a pass without data. Null: the worker's own pause, which the
    // exit-time cleanup cuts short.
    void (*sleep)(int milliseconds);
    void (*startTraceUpload)(std::int64_t subsessionId, std::int32_t lapNumber, float lapTime);
    void (*startLapUpload)(const LapRecord& record);
};

// The real uploads and the steady clock.
TrackerLinks DefaultTrackerLinks();

extern TrackerLinks trackerLinks;

// A telemetry variable of the newest row, looked up by name on every read; 0 when absent.
std::int32_t ReadTelemetryInt(const char* name);
float ReadTelemetryFloat(const char* name);
