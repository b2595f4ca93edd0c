// The end-to-end scenarios played natively and deterministically: the stand-in's scenario player
// writes the map, the real telemetry client reads it, and the worker makes one pass per row with
// its steady clock advancing 1/60 s a row, as the simulator's time does. What the Wine tests
// expect of the same scenarios must hold here exactly, and the traces must follow the track to
// within the integration's own error.
#include <cmath>
#include <string>

#include "tests/tracker/tracker_fixture.h"
#include "tools/sim_standin/scenario.h"

namespace {

// Distance from (x, y) to the outline of the scenarios' track: a rounded rectangle 600 m along
// the start heading and 300 m across with 50 m corners, driven clockwise from (0, 0).
double OutlineDistance(double x, double y) {
    const double length = 600.0, width = 300.0, radius = 50.0;
    const double qx = std::fabs(x - width / 2) - (width / 2 - radius);
    const double qy = std::fabs(y - (length / 2 - radius)) - (length / 2 - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    const double inside = std::min(std::max(qx, qy), 0.0);
    return std::fabs(outside + inside - radius);
}

struct ExpectedLap {
    std::int64_t subsession;
    std::int32_t lapNumber;
    float lapTime;
    bool isValid;
    std::int32_t incidents;
    const char* sessionType;
};

}  // namespace

class ScenarioPlayback : public TrackerTest {
protected:
    void Play(const char* name) {
        Scenario scenario;
        std::string error;
        ASSERT_TRUE(LoadScenarioFile(std::string(KERBSTONE_TRACKER_SCENARIOS) + "/" + name, &scenario, &error))
            << error;
        MapWriter map(scenario.layout);
        ScenarioPlayer player(scenario, map);
        std::time_t wall = 1700000000;
        std::int64_t rows = 0;
        SetTelemetryPlatform(MemoryTelemetryPlatform(map.Data(), map.Size(), [&] { return wall; }, nullptr));
        for (int guard = 0; guard < 100000; ++guard) {
            const ScenarioPlayer::Step step = player.Next();
            if (step.kind == ScenarioPlayer::Step::kDone) {
                worker->RunPass();
                break;
            }
            if (step.kind == ScenarioPlayer::Step::kPause) {
                worker->RunPass();  // no row
                recorder.steadyNow += static_cast<std::int64_t>(step.pauseSeconds * 1e9);
                wall += static_cast<std::time_t>(std::ceil(step.pauseSeconds));
                continue;
            }
            recorder.steadyNow += 1000000000 / 60;
            if (++rows % 60 == 0) ++wall;
            worker->RunPass();
        }
        SetTelemetryPlatform(DefaultTelemetryPlatform());
    }

    static void ExpectLaps(const std::vector<ExpectedLap>& laps, bool recordsSent) {
        const std::vector<UploadCall> traces = Traces();
        const std::vector<UploadCall> records = Records();
        ASSERT_EQ(traces.size(), laps.size());
        ASSERT_EQ(records.size(), recordsSent ? laps.size() : 0u);
        for (std::size_t i = 0; i < laps.size(); ++i) {
            const ExpectedLap& e = laps[i];
            SCOPED_TRACE(e.lapNumber);
            EXPECT_EQ(traces[i].subsessionId, e.subsession);
            EXPECT_EQ(traces[i].lapNumber, e.lapNumber);
            EXPECT_FLOAT_EQ(traces[i].lapTime, e.lapTime);
            // The lap's path: on the track all the way round, back at the line at the end. Each
            // sample takes its row's heading for the whole step, which puts the path about half a
            // row's distance (under 1.5 m at these speeds) off the track after each corner.
            double worst = 0.0;
            for (const TracePoint& p : traces[i].trace) worst = std::max(worst, OutlineDistance(p.x, p.y));
            EXPECT_LT(worst, 2.5);
            EXPECT_LT(std::hypot(traces[i].trace.back().x, traces[i].trace.back().y), 3.0);
            if (!recordsSent) continue;
            const LapRecord& r = records[i].record;
            EXPECT_EQ(r.subsessionId, e.subsession);
            EXPECT_EQ(r.lapNumber, e.lapNumber);
            EXPECT_FLOAT_EQ(r.lapTime, e.lapTime);
            EXPECT_EQ(r.isValid, e.isValid);
            EXPECT_EQ(r.incidents, e.incidents);
            EXPECT_EQ(r.sessionType, e.sessionType);
            EXPECT_EQ(r.circuitName, "Kerbstone Harness Oval");
            EXPECT_EQ(r.driverName, "Jo Tester-Smith");
            EXPECT_EQ(r.carName, "Kerbstone GT & Co");
            EXPECT_EQ(r.trackConfig, "Outer Loop");
            EXPECT_EQ(r.skies, "Mostly Cloudy");
            EXPECT_EQ(r.eventType, "Race");
            EXPECT_EQ(r.seriesId, 77);
            EXPECT_EQ(r.raceWeek, 6);
            EXPECT_FLOAT_EQ(r.airTemp, 18.25f);
            EXPECT_FLOAT_EQ(r.trackTemp, 24.5f);
            EXPECT_FLOAT_EQ(r.windSpeed, 3.2f);
            EXPECT_FLOAT_EQ(r.trackLength, 1.71f);
        }
    }
};

TEST_F(ScenarioPlayback, ThreeLaps) {
    Play("three-laps.scenario");
    ExpectLaps({{424242, 1, 20.0f, true, 0, "Race"}, {424242, 2, 19.5f, false, 2, "Race"},
                {424242, 3, 20.25f, true, 0, "Race"}},
               true);
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Connected to simulator.", "Disconnected."}));
    EXPECT_EQ(StatusText("time"), "0:20.000");
    EXPECT_EQ(StatusText("count"), "Lap: 4");
}

TEST_F(ScenarioPlayback, ThreeLapsWithTheKeyRejected) {
    authState = kAuthFailed;
    Play("three-laps.scenario");
    ExpectLaps({{424242, 1, 20.0f, true, 0, "Race"}, {424242, 2, 19.5f, false, 2, "Race"},
                {424242, 3, 20.25f, true, 0, "Race"}},
               false);
}

TEST_F(ScenarioPlayback, StallAndRestart) {
    Play("stall-restart.scenario");
    ExpectLaps({{5001, 1, 16.0f, true, 0, "Practice"}, {5002, 1, 15.5f, true, 0, "Race"},
                {5002, 2, 16.5f, true, 0, "Race"}},
               true);
    // The 3 s stall keeps the status bit set: rows are late, the simulator still connected. The
    // cleared status bit and the end of the scenario are disconnections.
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Connected to simulator.", "Disconnected.",
                                                       "Connected to simulator.", "Disconnected."}));
}
