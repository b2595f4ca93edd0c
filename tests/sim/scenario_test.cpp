// The stand-in's scenarios played natively into a map and read back through the real client:
// what a reader sees is what the scenario says, and a dead-reckoned trace follows the track.
#include "tools/sim_standin/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim/session_info.h"
#include "sim/telemetry.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Scenario files live in the directory named by the KERBSTONE_SCENARIOS macro.
std::string ScenarioPath(const char* name) { return std::string(KERBSTONE_SCENARIOS) + "/" + name; }

// Walks each track in 20000 equal distance steps. No chord may be longer than its arc, and the
// chords must sum to the perimeter. The walk must end at the origin where it began, and its
// bounding box must run from 0 to width in x and from -radius to length - radius in y.
TEST(TrackShape, PositionIsContinuousAndClosesTheLap) {
    const TrackShape shapes[] = {{600, 300, 50, 0, 1}, {240, 240, 120, 1, 1}, {500, 200, 0, 0, 1}};
    for (const TrackShape& t : shapes) {
        const double perimeter = t.Perimeter();
        double walked = 0.0;
        TrackPoint previous = TrackPosition(t, 0.0);
        EXPECT_NEAR(previous.x, 0.0, 1e-9);
        EXPECT_NEAR(previous.y, 0.0, 1e-9);
        double minY = 0, maxY = 0, minX = 0, maxX = 0;
        const int steps = 20000;
        for (int i = 1; i <= steps; ++i) {
            const TrackPoint p = TrackPosition(t, perimeter * i / steps);
            const double step = std::hypot(p.x - previous.x, p.y - previous.y);
            walked += step;
            // A step may be at most one arc step long, plus 0.01% slack. A longer chord means the
            // position jumped between two pieces of the track.
            ASSERT_LT(step, perimeter / steps * 1.0001) << "jump at " << i;
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
            previous = p;
        }
        EXPECT_NEAR(walked, perimeter, perimeter * 1e-4);  // chords cut sharp corners a little
        EXPECT_NEAR(previous.x, 0.0, 1e-6);
        EXPECT_NEAR(previous.y, 0.0, 1e-6);
        EXPECT_NEAR(minX, 0.0, 1e-6);
        EXPECT_NEAR(maxX, t.width, 1e-3);
        EXPECT_NEAR(minY, -t.radius, 1e-3);
        EXPECT_NEAR(maxY, t.length - t.radius, 1e-3);
    }
    const TrackShape t{600, 300, 50, 0, 1};
    // With length 600 and radius 50, the first straight is 600 - 2 * 50 = 500 long. The first
    // corner is a quarter circle of radius 50, 25π long, so at 500 + 25π the heading has turned
    // π/2.
    EXPECT_NEAR(TrackPosition(t, 500 + kPi * 25).turned, kPi / 2, 1e-9);  // end of the first corner
    // Halfway along the first straight nothing has turned yet.
    EXPECT_NEAR(TrackPosition(t, 250).turned, 0.0, 1e-9);
}

TEST(Scenario, ParseErrorsNameTheLine) {
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"lap 20\nfly 3\n", "line 2: unknown command fly"},
        {"lap\n", "line 1: wrong number of arguments to lap"},
        {"lap -3\n", "line 1: lap needs a time in seconds"},
        {"lap 20 incidents\n", "line 1: lap SECONDS [incidents N]"},
        {"idle 2\ntrack circle 50\n", "line 2: track must come before the timeline"},
        {"track rounded_rect 50 300 40\n", "line 1: track circle RADIUS | rounded_rect LENGTH WIDTH RADIUS (LENGTH, WIDTH >= 2 RADIUS)"},
        {"var X quad\n", "line 1: unknown type quad"},
        {"session_text missing-file.yaml\n", "line 1: cannot read missing-file.yaml"},
        {"camera two\n", "line 1: camera needs whole numbers"},
        {"# fine\n\nset Speed x\n", "line 3: set NAME NUMBER"},
        {"service\n", "line 1: wrong number of arguments to service"},
        {"service say\"hi\"\n", "line 1: service takes plain words (letters, digits, - _ .)"},
        {"idle until\n", "line 1: idle needs seconds"},
        {"idle until go now\n", "line 1: wrong number of arguments to idle"},
        {"stall until a/b\n", "line 1: stall SECONDS | until NAME"},
        {"status_off later go\n", "line 1: status_off SECONDS | until NAME"},
    };
    for (const Case& c : cases) {
        Scenario s;
        std::string error;
        // Parsing must fail and the error text must match exactly.
        EXPECT_FALSE(ParseScenario(c.source, ".", &s, &error)) << c.source;
        EXPECT_EQ(error, c.error);
    }
    Scenario s;
    std::string error;
    // A "#" comment after a command's arguments is allowed.
    EXPECT_TRUE(ParseScenario("track circle 100 # a comment\nlayout small\nvar Extra double 2\nlap 10 incidents 1\nend\n", ".", &s, &error))
        << error;
    EXPECT_DOUBLE_EQ(s.track.radius, 100.0);
    // Only lap and end land on the timeline; the track, layout and var lines configure the
    // scenario instead.
    ASSERT_EQ(s.timeline.size(), 2u);
    // A var line appends its variable to the layout's list.
    EXPECT_EQ(s.layout.variables.back().name, "Extra");
}

// Everything a worker would see, pass by pass.
struct Observed {
    // JSON records drained from the player after every step.
    std::vector<std::string> records;
    std::vector<std::int32_t> lapChanges;  // Lap values in order of change
    std::vector<float> lapTimes;           // LapLastLapTime at each change
    // Steps on which WaitForData reported a new row.
    int rowsTaken = 0;
    int pauses = 0;
    // The position is dead-reckoned from the current lap's reference and reset at each lap change.
    // The extremes are kept over the whole play and start at 0.
    double x = 0, y = 0, maxX = 0, maxY = 0, minY = 0;
    // Yaw at the first moving row of a lap; headings are measured from it.
    double yawReference = 0;
    bool haveReference = false;
    std::vector<std::pair<double, double>> lapEnds;  // integrated position at each Lap change
    SessionInfo info;
};

// Plays a scenario file into a map that the client reads through an in-memory platform. The
// platform's clock moves only on pauses. Collects what the client sees row by row.
Observed Play(const char* name) {
    Scenario scenario;
    std::string error;
    // A failed load is reported, but play goes on with whatever the scenario holds.
    EXPECT_TRUE(LoadScenarioFile(ScenarioPath(name), &scenario, &error)) << error;
    MapWriter map(scenario.layout);
    ScenarioPlayer player(scenario, map);
    std::time_t now = 1700000000;
    SetTelemetryPlatform(MemoryTelemetryPlatform(map.Data(), map.Size(), [&] { return now; }, nullptr));
    Observed o;
    std::int32_t lastLap = -100;
    // The guard bounds a scenario that never reaches kDone.
    for (int guard = 0; guard < 1000000; ++guard) {
        const ScenarioPlayer::Step step = player.Next();
        // Records are drained before the kDone check, so the last step's records are kept too.
        for (std::string& r : player.TakeRecords()) o.records.push_back(r);
        if (step.kind == ScenarioPlayer::Step::kDone) break;
        if (step.kind == ScenarioPlayer::Step::kPause) {
            ++o.pauses;
            // The clock advances by whole seconds, rounding up: a 0.5 s pause moves it by 1. The
            // client then gets one read during the pause.
            now += static_cast<std::time_t>(std::ceil(step.pauseSeconds));
            WaitForData(0);
            continue;
        }
        // A step whose row the client does not report as new is not integrated.
        if (!WaitForData(0)) continue;
        ++o.rowsTaken;
        // Session info is loaded on the first row and again on every row with a non-zero
        // SessionUniqueID, so the last load wins.
        if (o.rowsTaken == 1 || GetVarInt(GetVarIndex("SessionUniqueID")) != 0) LoadSessionInfo(o.info);
        const std::int32_t lap = GetVarInt(GetVarIndex("Lap"));
        const double speed = GetVarFloat(GetVarIndex("Speed"));
        const double yaw = GetVarFloat(GetVarIndex("YawNorth"));
        // The reference is taken once speed exceeds 0.1, so each lap's trace starts at its first
        // moving row with the position zeroed.
        if (!o.haveReference && speed > 0.1) {
            o.yawReference = yaw;
            o.haveReference = true;
            o.x = o.y = 0;
        }
        const double h = yaw - o.yawReference;
        // Heading 0 points along +y. Each row is 1/60 s (one second of idle is 60 rows), so speed
        // / 60 is the distance covered per row.
        o.x += std::sin(h) * speed / 60.0;
        o.y += std::cos(h) * speed / 60.0;
        o.maxX = std::max(o.maxX, o.x);
        o.maxY = std::max(o.maxY, o.y);
        o.minY = std::min(o.minY, o.y);
        // The value -100 means no lap has been seen yet, so the first row sets lastLap without
        // counting a change.
        if (lap != lastLap) {
            if (lastLap != -100) {
                o.lapChanges.push_back(lap);
                // LapLastLapTime is read on the row where Lap changes, so it is the time of the
                // lap just finished.
                o.lapTimes.push_back(GetVarFloat(GetVarIndex("LapLastLapTime")));
                o.lapEnds.emplace_back(o.x, o.y);
                // Position and reference are reset so each lap is traced on its own, starting from
                // the start line.
                o.x = o.y = 0;
                o.haveReference = false;
            }
            lastLap = lap;
        }
    }
    SetTelemetryPlatform(DefaultTelemetryPlatform());
    return o;
}

TEST(Scenario, CleanPracticeDrivesThreeLapsOfTheTrack) {
    const Observed o = Play("clean-practice.scenario");
    // Lap starts at 1, so three finished laps show up as changes to 2, 3 and 4.
    EXPECT_EQ(o.lapChanges, (std::vector<std::int32_t>{2, 3, 4}));
    EXPECT_EQ(o.lapTimes, (std::vector<float>{20.0f, 19.5f, 20.25f}));
    // Each lap's dead-reckoned trace closes on the start line and spans the rectangle.
    for (const auto& end : o.lapEnds) {
        EXPECT_NEAR(end.first, 0.0, 2.0);
        EXPECT_NEAR(end.second, 0.0, 2.0);
    }
    EXPECT_NEAR(o.maxX, 300.0, 2.0);
    EXPECT_NEAR(o.maxY, 550.0, 2.0);
    EXPECT_STREQ(o.info.trackDisplayName, "Kerbstone Test Ring");
    EXPECT_STREQ(o.info.userName, "Kerb Tester");
    EXPECT_STREQ(o.info.sessionType, "Practice");
    // The third record is the first lap's. It carries the session id, camera and player car
    // indexes, and the row at which it was written.
    ASSERT_EQ(o.records.size(), 6u);
    EXPECT_EQ(o.records[2],
              "{\"event\":\"lap\",\"lap\":1,\"lapTime\":20.000,\"incidents\":0,\"sessionUniqueId\":1001,\"camCarIdx\":2,"
              "\"playerCarIdx\":2,\"row\":1440}");
    // The end record reports the total number of rows published.
    EXPECT_EQ(o.records.back(), "{\"event\":\"end\",\"rows\":4005}");
}

// Only lap records are compared. They are cut before sessionUniqueId, so the fields after it stay
// out of the match.
TEST(Scenario, RaceRecordsIncidentsAndTheCamera) {
    const Observed o = Play("race-incidents.scenario");
    EXPECT_EQ(o.lapChanges, (std::vector<std::int32_t>{2, 3, 4, 5, 6}));
    EXPECT_STREQ(o.info.sessionType, "Race");
    EXPECT_EQ(o.info.playerCarIdx, 5);
    std::vector<std::string> laps;
    for (const std::string& r : o.records)
        if (r.find("\"lap\",") != std::string::npos) laps.push_back(r.substr(0, r.find(",\"sessionUniqueId")));
    EXPECT_EQ(laps, (std::vector<std::string>{
                        "{\"event\":\"lap\",\"lap\":1,\"lapTime\":22.000,\"incidents\":0",
                        "{\"event\":\"lap\",\"lap\":2,\"lapTime\":21.500,\"incidents\":2",
                        "{\"event\":\"lap\",\"lap\":3,\"lapTime\":21.000,\"incidents\":0",
                        "{\"event\":\"lap\",\"lap\":4,\"lapTime\":21.750,\"incidents\":1",
                        "{\"event\":\"lap\",\"lap\":5,\"lapTime\":21.250,\"incidents\":0",
                    }));
    // Slower corners change the speed profile, not the path.
    for (const auto& end : o.lapEnds) {
        EXPECT_NEAR(end.first, 0.0, 2.0);
        EXPECT_NEAR(end.second, 0.0, 2.0);
    }
}

TEST(Scenario, NastyScenarioStallsRestartsAndGrowsTheRow) {
    const Observed o = Play("nasty-restarts.scenario");
    EXPECT_EQ(o.pauses, 2);
    // The reader survives the stall, the restart and the row-size change and sees every lap.
    EXPECT_EQ(o.lapChanges.size(), 7u);  // 2, 3, 4, back to 1, 2, 3, 4
    // The name comes from the last session info load, so it shows the text that was in force after
    // the restart.
    EXPECT_STREQ(o.info.trackDisplayName, "Kerbstone Test Ring Reversed");
    bool grew = false;
    // The row-size change must be recorded as applied with a 9000-byte buffer.
    for (const std::string& r : o.records) grew |= r == "{\"event\":\"row_length\",\"bufferLength\":9000,\"applied\":true}";
    EXPECT_TRUE(grew);
}

// Runs the player alone, with no client, and checks that each service record carries the row count
// at its place in the timeline. Worked rows: 0 before the idle, 60 after one second of idle, and
// 180 after a 2 s lap of 120 rows.
TEST(Scenario, ServiceChangesAreRecordedAtTheirRow) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("service refuse\nidle 1\nservice lap 3 http400\nlap 2\nservice up\n", ".", &scenario,
                              &error))
        << error;
    MapWriter map(scenario.layout);
    ScenarioPlayer player(scenario, map);
    std::vector<std::string> services;
    // When Next returns kDone the loop exits without draining, so that step's records are drained
    // below.
    while (player.Next().kind != ScenarioPlayer::Step::kDone) {
        for (const std::string& r : player.TakeRecords())
            if (r.find("\"service\"") != std::string::npos) services.push_back(r);
    }
    for (const std::string& r : player.TakeRecords())
        if (r.find("\"service\"") != std::string::npos) services.push_back(r);
    const std::vector<std::string> expected = {
        "{\"event\":\"service\",\"args\":[\"refuse\"],\"row\":0}",
        "{\"event\":\"service\",\"args\":[\"lap\",\"3\",\"http400\"],\"row\":60}",
        "{\"event\":\"service\",\"args\":[\"up\"],\"row\":180}",
    };
    EXPECT_EQ(services, expected);
}

// "until NAME": the reader of the map holds the scenario where it must see something and lets it go
// on (the stand-in calls Release() once the named event is set); nothing here is timed.
TEST(Scenario, UntilHoldsTheScenarioUntilReleased) {
    using Step = ScenarioPlayer::Step;
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("session 5\nidle until go\nlap 2\nstall until seen\nstatus_off until back\nidle 1\n",
                              ".", &scenario, &error))
        << error;
    MapWriter map(scenario.layout);
    ScenarioPlayer player(scenario, map);
    std::time_t now = 1700000000;
    SetTelemetryPlatform(MemoryTelemetryPlatform(map.Data(), map.Size(), [&] { return now; }, nullptr));
    std::vector<std::string> records;
    // Advances one step and lets the client read only on row steps, so a pause leaves the map
    // unread.
    auto next = [&] {
        const Step step = player.Next();
        for (std::string& r : player.TakeRecords()) records.push_back(r);
        if (step.kind == Step::kRow) WaitForData(0);
        return step;
    };

    // Rows go on, each naming the event, for as long as the gate stays shut: the car stands still.
    for (int i = 0; i < 1000; ++i) {
        const Step step = next();
        ASSERT_EQ(step.kind, Step::kRow) << i;
        // Every held row names the event that opens the gate.
        ASSERT_EQ(step.until, "go") << i;
    }
    EXPECT_TRUE(IsConnected());
    // While held, the car stands still on Lap 0.
    EXPECT_EQ(GetVarFloat(GetVarIndex("Speed")), 0.0f);
    EXPECT_EQ(GetVarInt(GetVarIndex("Lap")), 0);
    // Opens the gate, so the next step moves on to the lap.
    player.Release();

    // The lap follows: its 120 rows, none of them held.
    int lapRows = 0;
    Step step = next();
    for (; step.kind == Step::kRow && lapRows <= 120; step = next()) {  // bounded: a held idle never ends
        EXPECT_TRUE(step.until.empty());
        ++lapRows;
    }
    // A 2 s lap is 120 rows at 60 rows a second.
    EXPECT_EQ(lapRows, 120);

    // stall until: a pause without a time, the status bit kept set; the reader catches up with the
    // lap's last row, which stays the newest.
    ASSERT_EQ(step.kind, Step::kPause);
    EXPECT_EQ(step.until, "seen");
    // A held pause carries no time, so pauseSeconds is 0.
    EXPECT_EQ(step.pauseSeconds, 0.0);
    // Drains until WaitForData reports nothing new. Lap 1 and a non-zero speed then show that the
    // newest row is the lap's last.
    while (WaitForData(0)) {
    }
    EXPECT_TRUE(IsConnected());
    EXPECT_EQ(GetVarInt(GetVarIndex("Lap")), 1);
    EXPECT_GT(GetVarFloat(GetVarIndex("Speed")), 0.0f);
    player.Release();  // nothing to end for a pause: the caller's wait was the pause

    // status_off until: the status bit cleared for as long as the pause lasts.
    step = next();
    ASSERT_EQ(step.kind, Step::kPause);
    EXPECT_EQ(step.until, "back");
    // While the status is off, no read succeeds and the client reports itself disconnected.
    EXPECT_FALSE(WaitForData(0));
    EXPECT_FALSE(IsConnected());

    // Then the bit is set again and the last idle plays its second of rows.
    int idleRows = 0;
    for (step = next(); step.kind == Step::kRow && idleRows <= 60; step = next()) {
        EXPECT_TRUE(step.until.empty());
        ++idleRows;
    }
    // The final idle 1 is one second, or 60 rows.
    EXPECT_EQ(idleRows, 60);
    EXPECT_EQ(step.kind, Step::kDone);
    // Only rows count here: 1000 held idle rows, the lap's 120 and the final 60. Pauses publish
    // none.
    EXPECT_EQ(player.RowsPublished(), 1000 + 120 + 60);
    const std::vector<std::string> held = {"{\"event\":\"idle\",\"until\":\"go\"}",
                                           "{\"event\":\"stall\",\"until\":\"seen\"}",
                                           "{\"event\":\"status_off\",\"until\":\"back\"}"};
    // Each held record must appear somewhere; their order and count are not checked.
    for (const std::string& r : held)
        EXPECT_NE(std::find(records.begin(), records.end(), r), records.end()) << r;
}

TEST(Scenario, ShippedScenariosParse) {
    for (const char* name : {"clean-practice.scenario", "race-incidents.scenario", "nasty-restarts.scenario"}) {
        Scenario s;
        std::string error;
        EXPECT_TRUE(LoadScenarioFile(ScenarioPath(name), &s, &error)) << name << ": " << error;
        // Each shipped scenario must carry a session text.
        EXPECT_FALSE(s.sessionText.empty()) << name;
    }
}

}  // namespace
