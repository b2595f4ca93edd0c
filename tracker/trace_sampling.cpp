// Dead reckoning of the lap trace (see trace_sampling.h).
#include "tracker/trace_sampling.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "sim/telemetry.h"
#include "tracker/tracker_links.h"

std::int64_t SteadyClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TracePosition tracePosition{0.0, 0.0, 0.0, true, SteadyClockNs(), -1.0, kNoTick};

void AppendTracePoint(const TracePoint& point) {
    std::lock_guard<std::mutex> lock(traceMutex);
    if (traceBuffer.size() >= kTraceBufferLimit) {
        // Hours without a recorded lap: the oldest samples cannot belong to the lap that will
        // eventually be recorded, so they go. Dropping a quarter at once keeps this rare.
        traceBuffer.erase(traceBuffer.begin(),
                          traceBuffer.begin() + static_cast<std::ptrdiff_t>(kTraceBufferDrop));
    }
    traceBuffer.push_back(point);
}

double TraceStepSeconds(std::int64_t now, double sessionTime, std::int32_t tick) {
    TracePosition& p = tracePosition;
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

void AdvanceTraceBy(double seconds, float speed, float yawNorth) {
    TracePosition& p = tracePosition;
    if (p.awaitingYawReference && speed > 0.1f) {
        p.yawReference = static_cast<double>(yawNorth);
        p.awaitingYawReference = false;
    }
    const double heading = static_cast<double>(yawNorth) - p.yawReference;
    const double distance = static_cast<double>(speed) * seconds;
    p.traceX += std::sin(heading) * distance;
    p.traceY += std::cos(heading) * distance;

    AppendTracePoint(TracePoint{p.traceX, p.traceY, static_cast<double>(speed)});
}

void AdvanceTrace(std::int64_t now, float speed, float yawNorth) {
    AdvanceTraceBy(TraceStepSeconds(now, std::nan(""), kNoTick), speed, yawNorth);
}

void SampleTrace() {
    const std::int64_t now = trackerLinks.steadyNow();
    const int sessionTimeIndex = GetVarIndex("SessionTime");
    const double sessionTime = sessionTimeIndex >= 0 ? GetVarDouble(sessionTimeIndex) : std::nan("");
    const float speed = ReadTelemetryFloat("Speed");
    const float yawNorth = ReadTelemetryFloat("YawNorth");
    // The row just taken is the last one the client took: its tick is the client's.
    const std::int32_t tick = GetTelemetryRowCounts().lastTick;
    AdvanceTraceBy(TraceStepSeconds(now, sessionTime, tick), speed, yawNorth);
}

void ResetTrace() {
    {
        std::lock_guard<std::mutex> lock(traceMutex);
        traceBuffer.clear();  // keeps its storage for the next lap
    }
    tracePosition.traceX = 0.0;
    tracePosition.traceY = 0.0;
    tracePosition.awaitingYawReference = true;
}
