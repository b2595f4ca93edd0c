// The lap trace by dead reckoning: each telemetry row taken integrates Speed and YawNorth over the
// time since the previous row and appends the position to the lap's points. The time is the rows'
// own session clock (SessionTime), not the wall clock between passes: a pass that comes late takes
// every buffered row in turn, and each must advance by its own row period, not by the delay. The
// state belongs to one worker and is touched on its thread only; the trace upload gets a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "service/trace_upload.h"  // TracePoint
#include "sim/telemetry.h"         // kNoTick

struct TracePosition {
    double traceX = 0.0;
    double traceY = 0.0;
    double yawReference = 0.0;       // the YawNorth that counts as heading 0 for this lap
    bool awaitingYawReference = true;  // the next sample faster than 0.1 sets yawReference
    std::int64_t lastSampleTime = 0;   // steady clock, nanoseconds
    double lastSessionTime = -1.0;     // SessionTime of the previous row; negative: none
    std::int32_t lastRowTick = kNoTick;  // the simulator's tick of the previous row; kNoTick: none
};

// The current lap's trace: the integrated position and the points sampled so far.
struct TraceState {
    TracePosition position;
    std::vector<TracePoint> points;  // emptied at each new session and each new lap
};

// The buffer's bound while no lap is recorded (camera on another car for hours, laps without a
// lap time): one hour of rows. Reaching it drops the oldest quarter, so the newest 45 minutes or
// more are always kept, longer than any real lap.
constexpr std::size_t kTraceBufferLimit = 60 * 60 * kRowsPerSecond;
constexpr std::size_t kTraceBufferDrop = kTraceBufferLimit / 4;

// A step of session time longer than this is taken as driving only when the simulator's ticks
// between the two rows say the same time (the reader was held up and the rows between are gone):
// otherwise it is no driving between two rows (a replay jump, a simulator paused and resumed with
// its clock moved on), and the row is taken as one row period after the previous one, as after a
// step backwards (a restarted clock). The row period and the ticks' rate are the simulator's
// (sim/telemetry.h).
constexpr double kMaxTraceStepSeconds = 1.0;
// How far the session time of a long step may differ from the ticks' time (ticks /
// kRowsPerSecond) and still be driving. Both clocks count the same rows, so after a stall of the
// reader they agree to a rounding; a jump they disagree on by less than this can move the car by
// at most this long at its speed (4 m at 80 m/s), within the accuracy a trace has anyway.
constexpr double kStallToleranceSeconds = 3 * kRowPeriodSeconds;

// The steady clock in nanoseconds.
std::int64_t SteadyClockNs();

// The time step of a row, in seconds, and the clocks' update. `sessionTime` is the row's
// SessionTime, or NaN (or negative) when the simulator publishes none; the step is then the
// steady clock's since the previous sample. `tick` is the row's tick (kNoTick: unknown). With a
// session time: 0 for the first row after a reset of the clock (nothing to measure from), the
// difference from the previous row when it lies in [0, kMaxTraceStepSeconds] or when it is longer
// and within kStallToleranceSeconds of the ticks passed / kRowsPerSecond, otherwise kRowPeriodSeconds.
double TraceStepSeconds(TracePosition& position, std::int64_t now, double sessionTime, std::int32_t tick);

// The integration step of a sample over `seconds`, with the two variables; appends the point.
void AdvanceTraceBy(TraceState& trace, double seconds, float speed, float yawNorth);

// A sample of a simulator without a session clock, at steady-clock time `now`.
void AdvanceTrace(TraceState& trace, std::int64_t now, float speed, float yawNorth);

// Empties the points (keeping their storage) and returns to the origin; the next moving sample
// sets a new heading reference. The clocks are left alone: the next lap's first sample integrates
// from the previous lap's last.
void ResetTrace(TraceState& trace);

// Appends one point, dropping the oldest points when the bound is reached.
void AppendTracePoint(std::vector<TracePoint>& points, const TracePoint& point);
