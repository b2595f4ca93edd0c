// The trace upload: at each recorded lap the worker snapshots the trace buffer
// (tracker/trace_buffer.h) into a job, and a detached thread posts it as one JSON document to
// "/api/submit-telemetry". Sent for every lap with a non-empty trace, whatever the key's state;
// the outcome is not looked at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tracker/trace_buffer.h"

struct TraceUploadJob {
    std::string apiKey;             // copy of the shared apiKey when the lap ended
    std::int64_t subsessionId = 0;  // the session id, widened with its sign
    std::int32_t lapNumber = 0;
    float lapTime = 0.0f;           // seconds
    std::vector<TracePoint> points; // the whole trace, in buffer order
};

// Snapshots traceBuffer (under traceMutex) and starts the upload thread. An empty buffer starts
// nothing. Leaves traceBuffer unchanged. Throws std::system_error when the thread cannot start.
void StartTraceUpload(std::int64_t subsessionId, std::int32_t lapNumber, float lapTime);

// The job StartTraceUpload hands to its thread, or null when the trace is empty.
std::unique_ptr<TraceUploadJob> MakeTraceUploadJob(std::int64_t subsessionId,
                                                   std::int32_t lapNumber, float lapTime);

// The upload thread's body; owns and releases the job, drops any failure.
void SendTraceUpload(std::unique_ptr<TraceUploadJob> job);

// The compact JSON document: {"lap_number":..,"lap_time_ms":..,"points":[[x,y,speed],..],
// "subsession_id":..}, each point value rounded to three decimals.
std::string BuildTraceBody(const TraceUploadJob& job);

// lapTime × 1000 in single precision, truncated toward zero; 0 for a value that is not finite and
// the nearest limit for one outside the 32-bit range.
std::int32_t LapTimeMilliseconds(float lapTime);
