// Dead reckoning of the lap trace (see trace_sampling.h).
#include "tracker/trace_sampling.h"

#include <chrono>
#include <cmath>

std::int64_t SteadyClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void AppendTracePoint(std::vector<TracePoint>& points, const TracePoint& point) {
    if (points.size() >= kTraceBufferLimit) {
        // Hours without a recorded lap: the oldest samples cannot belong to the lap that will
        // eventually be recorded, so they go. Dropping a quarter at once keeps this rare.
        points.erase(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(kTraceBufferDrop));
    }
    points.push_back(point);
}

double TraceStepSeconds(TracePosition& p, std::int64_t now, double sessionTime, std::int32_t tick) {
    const double wallStep = static_cast<double>(now - p.lastSampleTime) / 1000000000.0;
    p.lastSampleTime = now;
    const bool haveSessionTime = std::isfinite(sessionTime) && sessionTime >= 0.0;
    const double previous = p.lastSessionTime;
    const std::int32_t previousTick = p.lastRowTick;
    p.lastSessionTime = haveSessionTime ? sessionTime : -1.0;
    p.lastRowTick = tick;
    if (!haveSessionTime) {
        return wallStep;
    }
    if (previous < 0.0) {
        return 0.0;
    }
    const double step = sessionTime - previous;
    if (step >= 0.0 && step <= kMaxTraceStepSeconds) {
        return step;
    }
    if (step > kMaxTraceStepSeconds && tick != kNoTick && previousTick != kNoTick && tick > previousTick) {
        const std::int64_t ticks = static_cast<std::int64_t>(tick) - previousTick;
        const double tickSeconds = static_cast<double>(ticks) / kRowsPerSecond;
        if (std::fabs(step - tickSeconds) <= kStallToleranceSeconds) {
            return step;  // the worker stalled; the simulator's rows, and the car, ran on
        }
    }
    return kRowPeriodSeconds;
}

void AdvanceTraceBy(TraceState& trace, double seconds, float speed, float yawNorth) {
    TracePosition& p = trace.position;
    if (p.awaitingYawReference && speed > 0.1f) {
        p.yawReference = static_cast<double>(yawNorth);
        p.awaitingYawReference = false;
    }
    const double heading = static_cast<double>(yawNorth) - p.yawReference;
    const double distance = static_cast<double>(speed) * seconds;
    p.traceX += std::sin(heading) * distance;
    p.traceY += std::cos(heading) * distance;

    AppendTracePoint(trace.points, TracePoint{p.traceX, p.traceY, static_cast<double>(speed)});
}

void AdvanceTrace(TraceState& trace, std::int64_t now, float speed, float yawNorth) {
    AdvanceTraceBy(trace, TraceStepSeconds(trace.position, now, std::nan(""), kNoTick), speed, yawNorth);
}

void ResetTrace(TraceState& trace) {
    trace.points.clear();  // keeps its storage for the next lap
    trace.position.traceX = 0.0;
    trace.position.traceY = 0.0;
    trace.position.awaitingYawReference = true;
}
