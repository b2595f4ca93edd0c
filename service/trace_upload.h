// The trace upload: at each recorded lap the tracker hands over a snapshot of its trace, and a
// detached upload thread posts it as one JSON document to "/api/submit-telemetry". Sent for every
// lap with a non-empty trace, whatever the key's state; the outcome is not looked at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One sample of the lap's path: three doubles, 24 bytes.
struct TracePoint {
    double x;      // across the lap's initial heading
    double y;      // along the lap's initial heading
    double speed;  // the car's Speed at this sample
};

struct TraceUploadJob {
    std::string apiKey;             // copy of the shared apiKey when the lap ended
    std::int64_t subsessionId = 0;  // the session id, widened with its sign
    std::int32_t lapNumber = 0;
    float lapTime = 0.0f;           // seconds
    std::vector<TracePoint> points; // the whole trace, in buffer order
};

// Makes the job from the tracker's snapshot of the lap's trace (with a copy of the shared apiKey)
// and starts its upload thread (upload_threads.h). An empty trace starts nothing. Returns false
// when nothing was started: an empty trace, or an upload dropped with a log line.
bool StartTraceUpload(std::vector<TracePoint> points, std::int64_t subsessionId,
                      std::int32_t lapNumber, float lapTime);

// The job StartTraceUpload hands to its thread, or null when the trace is empty.
std::unique_ptr<TraceUploadJob> MakeTraceUploadJob(std::vector<TracePoint> points,
                                                   std::int64_t subsessionId,
                                                   std::int32_t lapNumber, float lapTime);

// The upload thread's body; owns and releases the job, drops any failure.
void SendTraceUpload(std::unique_ptr<TraceUploadJob> job);

// The compact JSON document: {"lap_number":..,"lap_time_ms":..,"points":[[x,y,speed],..],
// "subsession_id":..}, each point value rounded to three decimals.
std::string BuildTraceBody(const TraceUploadJob& job);

// lapTime × 1000 in single precision, truncated toward zero; 0 for a value that is not finite and
// the nearest limit for one outside the 32-bit range.
std::int32_t LapTimeMilliseconds(float lapTime);
