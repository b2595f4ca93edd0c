// The worker's loop: connection states and their log lines, sessions, the load retry, the
// status publication and the catch-all.
#include <cmath>
#include <optional>

#include "tests/tracker/tracker_fixture.h"

namespace {

struct Post {
    std::string headline, time, count;
};
std::vector<Post> posts;

// Called on each WM_STATUS_CHANGED post: the texts the window finds when it is told.
void RecordPost() {
    const DisplayTexts texts = ReadDisplayTexts();
    posts.push_back(Post{texts.headline, texts.lapTime, texts.lapCount});
}

}  // namespace

class WorkerLoop : public TrackerTest {
protected:
    void SetUp() override {
        TrackerTest::SetUp();
        posts.clear();
        statusPostHook = &RecordPost;
    }
};

TEST_F(WorkerLoop, TheFirstConnectionLogsOnceAndLoadsTheSession) {
    Row row;
    row.lap = 4;
    sim.Publish(row);
    EXPECT_FALSE(worker->RunPass());
    EXPECT_TRUE(LogMessages().empty());
    EXPECT_TRUE(posts.empty());
    Connect(row);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Connected to simulator."});
    EXPECT_TRUE(worker->State().simConnected);
    EXPECT_TRUE(worker->State().sessionLoaded);
    EXPECT_EQ(worker->State().sessionUniqueId, 7001);
    EXPECT_EQ(worker->Session().playerCarIdx, kPlayerCar);
    EXPECT_EQ(StatusText("headline"), "Road America");
    EXPECT_EQ(StatusText("time"), "--:--.---");
    EXPECT_EQ(StatusText("count"), "Lap: 4");
    ASSERT_FALSE(posts.empty());
    // The window is told once the texts it is told about are published.
    EXPECT_EQ(posts.back().headline, "Road America");
    EXPECT_EQ(posts.back().count, "Lap: 4");
    // Every wait for a row was the 32 ms wait.
    for (std::uint32_t ms : sim.waits) EXPECT_EQ(ms, 32u);
    EXPECT_FALSE(sim.waits.empty());
}

// The window is told only when a text it shows changed: rows that change nothing post nothing,
// and a completed lap posts once with every text already written.
TEST_F(WorkerLoop, PostsOnlyWhenADisplayTextChanges) {
    Row row;
    row.lap = 1;
    Connect(row);
    const std::size_t postsBefore = posts.size();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Feed(row));
    EXPECT_EQ(posts.size(), postsBefore);

    row.lap = 2;
    row.lastLapTime = 91.5f;
    ASSERT_TRUE(Feed(row));
    ASSERT_EQ(posts.size(), postsBefore + 1);
    EXPECT_EQ(posts.back().time, "1:31.500");
    EXPECT_EQ(posts.back().count, "Lap: 2");
    ASSERT_TRUE(Feed(row));
    EXPECT_EQ(posts.size(), postsBefore + 1);
}

// A row that is merely late (a simulator hitch) keeps the session: the lap in progress, its
// incidents and the best lap survive, and the lap completed after the hitch is recorded.
TEST_F(WorkerLoop, ALateRowKeepsTheSession) {
    Row row;
    row.lap = 1;
    Connect(row);
    row.lap = 2;
    row.lastLapTime = 91.5f;
    ASSERT_TRUE(Feed(row));
    row.incidents = 2;
    ASSERT_TRUE(Feed(row));
    const std::size_t postsBefore = posts.size();

    sim.wallClock += 29;  // no row for 29 s: still connected
    EXPECT_FALSE(worker->RunPass());
    EXPECT_FALSE(worker->RunPass());
    EXPECT_TRUE(worker->State().simConnected);
    EXPECT_EQ(worker->State().sessionUniqueId, 7001);
    EXPECT_TRUE(worker->State().sessionLoaded);
    EXPECT_EQ(posts.size(), postsBefore);

    row.lap = 3;
    row.lastLapTime = 90.0f;
    ASSERT_TRUE(Feed(row));
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Connected to simulator."});
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(Records()[1].record.lapNumber, 2);
    EXPECT_EQ(Records()[1].record.incidents, 2);
    EXPECT_FALSE(Records()[1].record.isValid);
    EXPECT_EQ(StatusText("time"), "1:31.500");  // the dirty lap does not replace the clean best
}

// The simulator counts as gone once the client says so: 30 s without a new row, or the status
// bit cleared. The disconnection forgets the session; the next row starts it afresh.
class WorkerDisconnection : public WorkerLoop, public ::testing::WithParamInterface<const char*> {};

TEST_P(WorkerDisconnection, ForgetsTheSessionAndTheNextRowResets) {
    Row row;
    row.lap = 1;
    Connect(row);
    row.lap = 2;
    row.lastLapTime = 91.5f;
    ASSERT_TRUE(Feed(row));
    ASSERT_EQ(StatusText("time"), "1:31.500");
    const std::size_t postsBefore = posts.size();

    if (std::string(GetParam()) == "30 s without a row") {
        sim.wallClock += 30;
    } else {
        sim.Map().SetStatus(false);
    }
    EXPECT_FALSE(worker->RunPass());  // nothing published
    EXPECT_FALSE(worker->State().simConnected);
    EXPECT_EQ(worker->State().sessionUniqueId, -1);
    EXPECT_FALSE(worker->State().sessionLoaded);
    // The disconnection posts once and leaves the texts as they were.
    ASSERT_EQ(posts.size(), postsBefore + 1);
    EXPECT_EQ(posts.back().time, "1:31.500");
    EXPECT_EQ(StatusText("headline"), "Road America");
    EXPECT_EQ(StatusText("time"), "1:31.500");
    EXPECT_EQ(StatusText("count"), "Lap: 2");
    // A second empty pass writes nothing more.
    EXPECT_FALSE(worker->RunPass());
    EXPECT_EQ(posts.size(), postsBefore + 1);

    sim.Map().SetStatus(true);
    row.lastLapTime = -1.0f;
    Connect(row);  // the first row after a loss only sets up the private row
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Connected to simulator.", "Disconnected.",
                                                       "Connected to simulator."}));
    EXPECT_EQ(worker->State().sessionUniqueId, 7001);
    EXPECT_EQ(StatusText("time"), "--:--.---");
    EXPECT_EQ(worker->Laps().lastLap, 2);  // counting restarted: this row only took the value
    EXPECT_EQ(Points().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Losses, WorkerDisconnection,
                         ::testing::Values("30 s without a row", "status bit cleared"));

TEST_F(WorkerLoop, ANewSessionResetsLapsBestAndTrace) {
    Row row;
    row.lap = 1;
    Connect(row);
    row.lap = 2;
    row.lastLapTime = 80.0f;
    ASSERT_TRUE(Feed(row));
    ASSERT_TRUE(Feed(row));
    ASSERT_EQ(StatusText("time"), "1:20.000");
    ASSERT_EQ(Points().size(), 1u);

    // The new session's text is read in the same pass: "Loading Info..." is never published.
    row.sessionId = 7002;
    row.lap = 0;
    const std::size_t postsBefore = posts.size();
    ASSERT_TRUE(Feed(row));
    EXPECT_EQ(worker->State().sessionUniqueId, 7002);
    EXPECT_EQ(StatusText("time"), "--:--.---");
    EXPECT_EQ(StatusText("count"), "Lap: 0");
    EXPECT_EQ(worker->Laps().lastLap, 0);
    EXPECT_EQ(Points().size(), 1u);
    for (std::size_t i = postsBefore; i < posts.size(); ++i) EXPECT_EQ(posts[i].headline, "Road America");
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Connected to simulator."});
}

// Nothing of a session carries over to the next: a session text that lacks the circuit and the
// weekend's details sends the defaults, not the previous session's values, and never the headline
// shown while loading.
TEST_F(WorkerLoop, ANewSessionStartsFromTheDefaults) {
    Row row;
    row.lap = 1;
    Connect(row);
    row.lap = 2;
    row.lastLapTime = 80.0f;
    ASSERT_TRUE(Feed(row));
    ASSERT_EQ(Records().size(), 1u);
    ASSERT_EQ(Records()[0].record.circuitName, "Road America");

    // The new session's text names only the player's car, and cannot be read at first.
    sim.Map().SetSessionText("WeekendInfo:\n TrackLength: 3.70 km\n");
    row.sessionId = 7002;
    row.lap = 1;
    row.lastLapTime = -1.0f;
    ASSERT_TRUE(Feed(row));
    EXPECT_FALSE(worker->State().sessionLoaded);
    EXPECT_EQ(StatusText("headline"), "Loading Info...");
    sim.Map().SetSessionText(
        "DriverInfo:\n DriverCarIdx: 3\n Drivers:\n - CarIdx: 3\n   UserName: Erika Musterfrau\n");
    ASSERT_TRUE(Feed(row));
    ASSERT_TRUE(worker->State().sessionLoaded);
    EXPECT_EQ(StatusText("headline"), "Unknown");
    row.lap = 2;
    row.lastLapTime = 75.0f;
    ASSERT_TRUE(Feed(row));

    const std::vector<UploadCall> records = Records();
    ASSERT_EQ(records.size(), 2u);
    const LapRecord& r = records[1].record;
    const SessionInfo defaults;
    EXPECT_EQ(r.circuitName, "Unknown");
    EXPECT_EQ(r.circuitName, defaults.trackDisplayName);
    EXPECT_EQ(r.driverName, "Erika Musterfrau");
    EXPECT_EQ(r.carName, defaults.carScreenName);
    EXPECT_EQ(r.sessionType, defaults.sessionType);
    EXPECT_EQ(r.seriesId, defaults.seriesId);
    EXPECT_EQ(r.eventType, defaults.eventType);
    EXPECT_EQ(r.raceWeek, defaults.raceWeek);
    EXPECT_EQ(r.trackConfig, defaults.trackConfigName);
    EXPECT_EQ(r.skies, defaults.trackSkies);
    EXPECT_EQ(r.airTemp, defaults.airTemp);
    EXPECT_EQ(r.trackTemp, defaults.trackTemp);
    EXPECT_EQ(r.windSpeed, defaults.windVel);
    EXPECT_EQ(r.trackLength, defaults.trackLength);
    EXPECT_EQ(r.subsessionId, 7002);
    EXPECT_EQ(r.lapNumber, 1);
    // As the service receives it.
    const std::string form = BuildLapForm(r);
    EXPECT_NE(form.find("&circuit_name=Unknown&"), std::string::npos) << form;
    EXPECT_EQ(form.find("Loading"), std::string::npos) << form;
    EXPECT_EQ(form.find("Road"), std::string::npos) << form;
}

// A session whose text lacks the player's car stays in Loading, retried on every pass.
TEST_F(WorkerLoop, ASessionWithoutThePlayersCarIsRetriedEveryPass) {
    Row row;
    row.lap = 1;
    Connect(row);
    sim.Map().SetSessionText("WeekendInfo:\n TrackDisplayName: Spa\n");
    row.sessionId = 7002;
    for (int i = 0; i < 3; ++i) {
        row.lap = 5 + i;
        ASSERT_TRUE(Feed(row));
        EXPECT_FALSE(worker->State().sessionLoaded);
        EXPECT_EQ(StatusText("headline"), "Loading Info...");
        EXPECT_EQ(StatusText("count"), "Lap: 0");  // no lap check while loading
    }
    EXPECT_TRUE(Points().empty());  // nor any sampling
    std::string text = kScriptedSessionText;
    sim.Map().SetSessionText(text.replace(text.find("Road America"), 12, "Spa"));
    row.incidents = 3;
    ASSERT_TRUE(Feed(row));
    EXPECT_TRUE(worker->State().sessionLoaded);
    EXPECT_EQ(worker->Laps().incidentsAtLapStart, 3);
    EXPECT_EQ(StatusText("headline"), "Spa");
    EXPECT_EQ(StatusText("count"), "Lap: 7");
}

// The session text is read once per session, whatever the simulator rewrites later.
TEST_F(WorkerLoop, TheSessionTextIsReadOncePerSession) {
    Row row;
    Connect(row);
    std::string text = kScriptedSessionText;
    sim.Map().SetSessionText(text.replace(text.find("Road America"), 12, "Monza"));
    ASSERT_TRUE(Feed(row));
    EXPECT_EQ(StatusText("headline"), "Road America");
}

// With SessionUniqueID 0 a reconnection keeps the lap counting: no session is ever started.
TEST_F(WorkerLoop, SessionIdZeroIsNeverANewSession) {
    Row row;
    row.sessionId = 0;
    row.lap = 1;
    Connect(row);
    EXPECT_EQ(worker->State().sessionUniqueId, -1);
    EXPECT_EQ(StatusText("headline"), "Road America");
    EXPECT_FALSE(worker->RunPass());
    row.lap = 2;
    row.lastLapTime = 61.0f;
    ASSERT_TRUE(Feed(row));
    ASSERT_EQ(Traces().size(), 1u);
    EXPECT_EQ(Traces()[0].subsessionId, -1);
    EXPECT_EQ(Traces()[0].lapNumber, 1);
}

// A simulator restarted without a session identifier drives laps 1 and 2 again: after the
// disconnection they are new laps, sent like the first ones.
TEST_F(WorkerLoop, SessionIdZeroAfterADisconnectionSendsTheLapsAgain) {
    Row row;
    row.sessionId = 0;
    row.lap = 1;
    Connect(row);
    for (std::int32_t lap : {2, 3}) {
        row.lap = lap;
        row.lastLapTime = 60.0f + static_cast<float>(lap);
        ASSERT_TRUE(Feed(row));
    }
    sim.Map().SetStatus(false);
    EXPECT_FALSE(worker->RunPass());
    sim.Map().SetStatus(true);
    row.lap = 0;
    row.lastLapTime = -1.0f;
    Connect(row);
    for (std::int32_t lap : {1, 2}) {
        row.lap = lap;
        row.lastLapTime = 70.0f + static_cast<float>(lap);
        ASSERT_TRUE(Feed(row));
    }
    std::vector<std::int32_t> sent;
    for (const UploadCall& call : Records()) sent.push_back(call.record.lapNumber);
    EXPECT_EQ(sent, (std::vector<std::int32_t>{1, 2, 1}));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Connected to simulator.", "Disconnected.",
                                                       "Connected to simulator."}));
}

TEST_F(WorkerLoop, NothingIsPostedWithoutAWindow) {
    DisconnectStatusPosts();
    Row row;
    Connect(row);
    EXPECT_FALSE(worker->RunPass());
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(statusPostCount.load(), 0);
    EXPECT_EQ(StatusText("headline"), "Road America");
}

TEST_F(WorkerLoop, FormatsTheBestLap) {
    const struct {
        float best;
        const char* text;
    } cases[] = {
        {91.5f, "1:31.500"},       {92.3456f, "1:32.346"},  {59.999f, "0:59.999"},   {60.0f, "1:00.000"},
        {0.5f, "0:00.500"},        {605.25f, "10:05.250"},  {-1.0f, "--:--.---"},    {0.0f, "--:--.---"},
        {119.9996f, "2:00.000"},   {3e9f, "--:--.---"},     {NAN, "--:--.---"},
    };
    for (const auto& c : cases) {
        char text[32];
        FormatLapTime(c.best, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.best;
    }
}

// The whole thread: its first lines, the 1000 ms pause after each pass without a row, the
// states across a stall, and the catch-all that ends it.
TEST_F(WorkerLoop, TheThreadFollowsTheSimulatorUntilAnExceptionEndsIt) {
    // Each entry is what the simulator does while the worker waits: publish a row or stay silent.
    Row lap1;
    lap1.lap = 1;
    Row lap2 = lap1;
    lap2.lap = 2;
    lap2.lastLapTime = 70.0f;
    // A silent entry, and every wait after the script, lets 30 s pass without a row: the
    // simulator is gone.
    const std::vector<std::optional<Row>> script = {lap1, lap1, lap1, std::nullopt, std::nullopt, lap1, lap1, lap2};
    std::size_t next = 0;
    sim.onWait = [&](std::uint32_t) {
        if (next < script.size() && script[next]) {
            sim.Publish(*script[next]);
        } else {
            sim.wallClock += 30;
        }
        ++next;
    };
    recorder.throwOnSleepAfter = 5;  // the first sleep after the script has run out
    worker->Run();

    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Worker thread started.", "Connected to simulator.",
                                                       "Disconnected.", "Connected to simulator.",
                                                       "Disconnected.", "CRASH in worker thread."}));
    // Passes without a row while not connected: the first (it only sets up the private row),
    // the two silent ones, the first row after the loss (it sets up the private row again) and
    // the one after the script ran out.
    EXPECT_EQ(recorder.sleeps, (std::vector<int>{1000, 1000, 1000, 1000, 1000}));
    ASSERT_EQ(Traces().size(), 1u);
    EXPECT_EQ(Traces()[0].lapNumber, 1);
    EXPECT_EQ(StatusText("count"), "Lap: 2");
}

// A pass that comes late finds two rows buffered (the third buffer holds the row taken last, the
// one the simulator writes next), a lap ending in the first: each row gets its own sample and lap
// check, oldest first, as if they had come one by one; the texts are published once, with the
// newest row's lap.
TEST_F(WorkerLoop, ALateWakeUpRunsEveryBufferedRowInOrder) {
    Row row;
    row.lap = 1;
    Connect(row);
    ASSERT_TRUE(Feed(row));
    posts.clear();
    const std::size_t pointsBefore = Points().size();
    Row second = row;
    second.lap = 2;
    second.lastLapTime = 61.5f;
    second.yawNorth = 0.5f;  // lap 2's first point sets a new heading reference
    for (const Row& r : {second, second}) {
        recorder.steadyNow += kStep;
        sim.Publish(r);
    }
    ASSERT_TRUE(worker->RunPass());
    const std::vector<UploadCall> traces = Traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].lapNumber, 1);
    EXPECT_FLOAT_EQ(traces[0].lapTime, 61.5f);
    // Lap 1's trace ends with the first buffered row; the second is lap 2's first point.
    EXPECT_EQ(traces[0].trace.size(), pointsBefore + 1);
    const std::vector<TracePoint> lap2 = Points();
    ASSERT_EQ(lap2.size(), 1u);
    EXPECT_DOUBLE_EQ(lap2[0].y, 1.0);
    EXPECT_EQ(worker->Trace().position.yawReference, static_cast<double>(0.5f));
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].record.lapNumber, 1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].count, "Lap: 2");
    EXPECT_EQ(posts[0].time, "1:01.500");
}
