// The links the program runs with: the real uploads, each fed its own copy of what it sends, and
// the steady clock.
#include "tracker/tracker_links.h"

#include "service/trace_upload.h"
#include "sim/telemetry.h"
#include "tracker/trace_buffer.h"
#include "tracker/trace_sampling.h"

namespace {

void StartLapUploadOf(const LapRecord& record) {
    StartLapUpload(record);
}

// The upload gets its own copy of the trace, taken under traceMutex.
void StartTraceUploadOf(std::int64_t subsessionId, std::int32_t lapNumber, float lapTime) {
    StartTraceUpload(SnapshotTraceBuffer(), subsessionId, lapNumber, lapTime);
}

}  // namespace

TrackerLinks DefaultTrackerLinks() {
    TrackerLinks links{};
    links.steadyNow = &SteadyClockNs;
    links.sleep = nullptr;
    links.startTraceUpload = &StartTraceUploadOf;
    links.startLapUpload = &StartLapUploadOf;
    return links;
}

TrackerLinks trackerLinks = DefaultTrackerLinks();

std::int32_t ReadTelemetryInt(const char* name) {
    return GetVarInt(GetVarIndex(name));
}

float ReadTelemetryFloat(const char* name) {
    return GetVarFloat(GetVarIndex(name));
}
