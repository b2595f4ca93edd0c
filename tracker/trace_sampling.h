// The lap trace by dead reckoning: each worker pass integrates Speed and YawNorth over the time
// since the previous pass and appends the position to traceBuffer. Worker thread only; the
// position below is never shared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tracker/trace_buffer.h"

struct TracePosition {
    double traceX = 0.0;
    double traceY = 0.0;
    double yawReference = 0.0;       // the YawNorth that counts as heading 0 for this lap
    bool awaitingYawReference = true;  // the next sample faster than 0.1 sets yawReference
    std::int64_t lastSampleTime = 0;   // steady clock, nanoseconds
};

// Starts with lastSampleTime at the steady clock's reading at process start.
extern TracePosition tracePosition;

// The buffer's bound while no lap is recorded (camera on another car for hours, laps without a
// lap time): one hour of rows at 60 a second. Reaching it drops the oldest quarter, so the newest
// 45 minutes or more are always kept, longer than any real lap.
constexpr std::size_t kTraceBufferLimit = 60 * 60 * 60;
constexpr std::size_t kTraceBufferDrop = kTraceBufferLimit / 4;

// The steady clock in nanoseconds.
std::int64_t SteadyClockNs();

// One sample: reads the clock and the two variables, advances the position, appends a point.
void SampleTrace();

// The integration step of SampleTrace, given the clock reading and the two variables.
void AdvanceTrace(std::int64_t now, float speed, float yawNorth);

// Empties the buffer and returns to the origin; the next moving sample sets a new heading
// reference. lastSampleTime is left alone.
void ResetTrace();

// Appends one point under traceMutex, dropping the oldest points when the bound is reached.
void AppendTracePoint(const TracePoint& point);
