// The trace upload: at each recorded lap the tracker hands over a snapshot of its trace, and the
// delivery thread (delivery.h) keeps it in the outbox and posts it as one JSON document to
// "/api/submit-telemetry", after the lap's record, once the key is verified. Every lap with a
// non-empty trace has one.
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
    std::int64_t subsessionId = 0;  // the session id, widened with its sign
    std::int32_t lapNumber = 0;
    float lapTime = 0.0f;           // seconds
    std::vector<TracePoint> points; // the whole trace, in buffer order
};

// The job StartTraceUpload hands over, or null when the trace is empty.
std::unique_ptr<TraceUploadJob> MakeTraceUploadJob(std::vector<TracePoint> points,
                                                   std::int64_t subsessionId,
                                                   std::int32_t lapNumber, float lapTime);

// The compact JSON document: {"lap_number":..,"lap_time_ms":..,"points":[[x,y,speed],..],
// "subsession_id":..}, each point value rounded to three decimals.
std::string BuildTraceBody(const TraceUploadJob& job);

// lapTime × 1000 in single precision, truncated toward zero; 0 for a value that is not finite and
// the nearest limit for one outside the 32-bit range.
std::int32_t LapTimeMilliseconds(float lapTime);
