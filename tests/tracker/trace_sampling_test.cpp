// Dead reckoning of the lap trace: integration steps, the heading reference, resets and the
// buffer's bound.
#include <cmath>

#include "tests/tracker/tracker_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

class TraceSampling : public TrackerTest {
protected:
    // A reset at the current time, as at a new session.
    void ResetNow() {
        ResetTrace(worker->Trace());
        worker->Trace().position.lastSampleTime = recorder.steadyNow;
    }
    void Sample(float speed, float yawNorth, std::int64_t after = kStep) {
        recorder.steadyNow += after;
        AdvanceTrace(worker->Trace(), recorder.steadyNow, speed, yawNorth);
    }
    TracePosition& Position() { return worker->Trace().position; }
};

TEST_F(TraceSampling, AStraightLineRunsAlongY) {
    ResetNow();
    for (int i = 0; i < 3; ++i) Sample(10.0f, 0.3f);
    const std::vector<TracePoint> points = Points();
    ASSERT_EQ(points.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(points[i].x, 0.0);
        EXPECT_EQ(points[i].y, i + 1.0);
        EXPECT_EQ(points[i].speed, 10.0);
    }
}

TEST_F(TraceSampling, TheHeadingTurnsFromTheLapsFirstMovingSample) {
    struct Case {
        float turn;  // YawNorth above the reference
        double dx, dy;
    } cases[] = {{0.0f, 0.0, 1.0}, {static_cast<float>(kPi / 2), 1.0, 0.0}, {static_cast<float>(kPi), 0.0, -1.0},
                 {static_cast<float>(-kPi / 2), -1.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turn);
        ResetNow();
        Sample(10.0f, 0.0f);  // sets the reference: (0, 1)
        Sample(10.0f, c.turn);
        const std::vector<TracePoint> points = Points();
        ASSERT_EQ(points.size(), 2u);
        EXPECT_NEAR(points[1].x - points[0].x, c.dx, 1e-6);
        EXPECT_NEAR(points[1].y - points[0].y, c.dy, 1e-6);
    }
}

// A car creeping at 0.1 or less after a reset keeps the previous lap's reference.
TEST_F(TraceSampling, ASlowFirstSampleKeepsThePreviousReference) {
    ResetNow();
    Sample(10.0f, 1.0f);  // reference 1.0
    ResetTrace(worker->Trace());
    Sample(0.1f, 1.0f + static_cast<float>(kPi / 2));
    EXPECT_TRUE(Position().awaitingYawReference);
    EXPECT_EQ(Position().yawReference, 1.0);
    std::vector<TracePoint> points = Points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_NEAR(points[0].x, 0.1 * 0.1, 1e-9);  // along +x, at most 0.1 x the step
    EXPECT_NEAR(points[0].y, 0.0, 1e-8);  // the float turn is not exactly pi/2
    // The first sample above 0.1 takes the new reference.
    Sample(0.11f, 2.5f);
    EXPECT_FALSE(Position().awaitingYawReference);
    EXPECT_EQ(Position().yawReference, static_cast<double>(2.5f));
}

TEST_F(TraceSampling, AStationaryCarRepeatsItsPosition) {
    ResetNow();
    Sample(10.0f, 0.0f);
    for (int i = 0; i < 3; ++i) Sample(0.0f, 0.7f);
    const std::vector<TracePoint> points = Points();
    ASSERT_EQ(points.size(), 4u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(points[i].x, points[0].x);
        EXPECT_EQ(points[i].y, points[0].y);
        EXPECT_EQ(points[i].speed, 0.0);
    }
}

// Irregular passes integrate over the time that really passed.
TEST_F(TraceSampling, TheStepIsMeasuredOnEachPass) {
    ResetNow();
    Sample(10.0f, 0.0f, 250000000);  // 0.25 s
    Sample(10.0f, 0.0f, 16666667);   // one row at 60 a second
    const std::vector<TracePoint> points = Points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[0].y, 2.5);
    EXPECT_DOUBLE_EQ(points[1].y, 2.5 + 0.16666667);
}

// A lap reset leaves the clock alone: the next lap's first point is one step from the origin.
TEST_F(TraceSampling, AfterARecordedLapTheFirstPointIsOneStepAway) {
    Row row;
    row.lap = 1;
    Connect(row);
    row.lap = 2;
    row.lastLapTime = 50.0f;
    ASSERT_TRUE(Feed(row));
    EXPECT_TRUE(Points().empty());
    row.yawNorth = 1.2f;  // a new reference for the new lap
    ASSERT_TRUE(Feed(row));
    const std::vector<TracePoint> points = Points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].x, 0.0);
    EXPECT_DOUBLE_EQ(points[0].y, 1.0);
    EXPECT_EQ(Position().yawReference, static_cast<double>(1.2f));
}

// With SessionUniqueID 0 no session reset happens; the first row still has no earlier row to
// measure from, so it stays at the origin instead of integrating the time since process start.
TEST_F(TraceSampling, WithSessionIdZeroTheFirstRowStaysAtTheOrigin) {
    Row row;
    row.sessionId = 0;
    Connect(row);
    ASSERT_TRUE(Feed(row));
    const std::vector<TracePoint> points = Points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].y, 0.0);
    EXPECT_NEAR(points[1].y, 1.0, 1e-9);  // 10 x the 0.1 s between the two rows
}

// The step comes from the rows' session clock: the wall clock between passes does not matter. A
// step over a second counts only when the ticks that passed say the same time (the worker was
// held up and the rows between are gone); a clock that jumps against them or runs backwards moves
// the car by one row period only.
TEST_F(TraceSampling, TheStepIsTheRowsSessionTime) {
    constexpr std::int32_t kFirstTick = 5000;
    constexpr std::int32_t kTickUnknown = -1;
    struct Case {
        const char* what;
        double sessionTime;     // of the second row; the first is at 100 s
        std::int32_t ticks;     // ticks from the first row to the second
        std::int64_t wallStep;  // steady clock between the two passes
        double expectedY;       // at 10 m/s straight ahead
    } cases[] = {
        {"one row later, the pass late", 100.0 + 1.0 / 60.0, 1, 400000000, 10.0 / 60.0},
        {"three rows later, the pass early", 100.05, 3, 1000000, 0.5},
        {"the same time (paused)", 100.0, 1, kStep, 0.0},
        {"backwards (a restarted clock)", 3.0, 1, kStep, 10.0 * kRowPeriodSeconds},
        {"a jump of minutes in one row", 400.0, 1, kStep, 10.0 * kRowPeriodSeconds},
        {"just within the bound", 100.0 + kMaxTraceStepSeconds, 1, kStep, 10.0 * kMaxTraceStepSeconds},
        {"a stall of the worker: 2 s, 120 ticks", 102.0, 120, kStep, 20.0},
        {"a stall of the worker: 30 s, 1,800 ticks", 130.0, 1800, kStep, 300.0},
        {"2 s against 119 ticks, within the tolerance", 102.0, 119, kStep, 20.0},
        {"2 s against 116 ticks, beyond it", 102.0, 116, kStep, 10.0 * kRowPeriodSeconds},
        {"a replay jump of 2 s in 3 ticks", 102.0, 3, kStep, 10.0 * kRowPeriodSeconds},
        {"2 s with no tick known", 102.0, kTickUnknown, kStep, 10.0 * kRowPeriodSeconds},
        {"2 s with the tick counter gone back", 102.0, -4000, kStep, 10.0 * kRowPeriodSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetNow();
        Position().lastSessionTime = -1.0;
        AdvanceTraceBy(worker->Trace(), TraceStepSeconds(Position(), recorder.steadyNow, 100.0, kFirstTick), 10.0f,
                       0.0f);
        recorder.steadyNow += c.wallStep;
        const std::int32_t tick = c.ticks == kTickUnknown ? kNoTick : kFirstTick + c.ticks;
        AdvanceTraceBy(worker->Trace(), TraceStepSeconds(Position(), recorder.steadyNow, c.sessionTime, tick), 10.0f,
                       0.0f);
        const std::vector<TracePoint> points = Points();
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0].y, 0.0);
        EXPECT_NEAR(points[1].y, c.expectedY, 1e-9);
    }
}

// A new session restarts the clock: its first sample integrates over nothing.
TEST_F(TraceSampling, ANewSessionStartsAtTheOrigin) {
    Row row;
    Connect(row);
    ASSERT_TRUE(Feed(row));
    row.sessionId = 7002;
    ASSERT_TRUE(Feed(row));
    const std::vector<TracePoint> points = Points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].x, 0.0);
    EXPECT_EQ(points[0].y, 0.0);
}

// Hours without a recorded lap: the buffer stops at its bound and keeps the newest samples.
TEST_F(TraceSampling, TheBufferKeepsTheNewestSamplesAtItsBound) {
    ResetNow();
    const std::size_t total = kTraceBufferLimit + kTraceBufferDrop / 2;
    for (std::size_t i = 0; i < total; ++i) Sample(10.0f, 0.0f);
    const std::vector<TracePoint>& traceBuffer = worker->Trace().points;
    EXPECT_LE(traceBuffer.size(), kTraceBufferLimit);
    EXPECT_GE(traceBuffer.size(), kTraceBufferLimit - kTraceBufferDrop);
    // The newest sample is the last one taken; the ones kept are contiguous and in order.
    EXPECT_DOUBLE_EQ(traceBuffer.back().y, static_cast<double>(total));
    EXPECT_DOUBLE_EQ(traceBuffer.front().y, static_cast<double>(total - traceBuffer.size() + 1));
    EXPECT_LE(traceBuffer.capacity() * sizeof(TracePoint), 2 * kTraceBufferLimit * sizeof(TracePoint));
}
