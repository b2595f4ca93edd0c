// Lap sequences as the simulator plays them: which laps are recorded, with what, and in what
// order the uploads are started.
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "tests/tracker/tracker_fixture.h"

#include <functional>
#include <system_error>

#include "kerbstone_version.h"
#include "types/text_encoding.h"

namespace {

struct ExpectedLap {
    std::int32_t lapNumber;
    float lapTime;
    bool isValid;
    std::int32_t incidents;
};

struct LapCase {
    const char* name;
    std::int32_t incidentsAtLoad;
    std::vector<Row> rows;            // after the connecting row
    AuthState auth;                   // authState while the laps are driven
    bool blocked;                     // uploadsBlocked
    std::vector<ExpectedLap> traces;  // trace uploads, in order
    std::vector<ExpectedLap> records; // lap record uploads, in order
    const char* lapTimeText;
    const char* lapCountText;
};

Row At(std::int32_t lap, float lastLapTime = -1.0f, std::int32_t incidents = 0, std::int32_t camCar = kPlayerCar) {
    Row r;
    r.lap = lap;
    r.lastLapTime = lastLapTime;
    r.incidents = incidents;
    r.camCar = camCar;
    return r;
}

constexpr std::int32_t kOtherCar = 9;

const std::vector<LapCase> kLapCases = {
    {"clean first lap", 0, {At(0), At(0), At(1), At(1), At(2, 91.5f)}, kAuthVerified, false,
     {{1, 91.5f, true, 0}}, {{1, 91.5f, true, 0}}, "1:31.500", "Lap: 2"},
    {"0 to 1 is no lap, even with a time left from before", 0, {At(0, 88.0f), At(1, 88.0f), At(2, 91.5f)},
     kAuthVerified, false, {{1, 91.5f, true, 0}}, {{1, 91.5f, true, 0}}, "1:31.500", "Lap: 2"},
    {"incidents 4 at load, 6 at the change", 4, {At(0, -1, 4), At(1, -1, 4), At(1, -1, 5), At(2, 91.5f, 6)},
     kAuthVerified, false, {{1, 91.5f, false, 2}}, {{1, 91.5f, false, 2}}, "--:--.---", "Lap: 2"},
    {"a faster dirty lap keeps the clean best", 0,
     {At(1), At(2, 90.0f), At(2, 90.0f, 1), At(3, 85.0f, 1)}, kAuthVerified, false,
     {{1, 90.0f, true, 0}, {2, 85.0f, false, 1}}, {{1, 90.0f, true, 0}, {2, 85.0f, false, 1}},
     "1:30.000", "Lap: 3"},
    {"a slower clean lap keeps the faster clean best", 0, {At(1), At(2, 80.25f), At(3, 81.0f)},
     kAuthVerified, false, {{1, 80.25f, true, 0}, {2, 81.0f, true, 0}},
     {{1, 80.25f, true, 0}, {2, 81.0f, true, 0}}, "1:20.250", "Lap: 3"},
    {"no lap time: passed over, incidents go to the next lap", 0,
     {At(1), At(2, -1.0f, 1), At(3, 88.0f, 1)}, kAuthVerified, false,
     {{2, 88.0f, false, 1}}, {{2, 88.0f, false, 1}}, "--:--.---", "Lap: 3"},
    {"a lap time of 0 is passed over too", 0, {At(1), At(2, 0.0f), At(3, 75.0f)}, kAuthVerified,
     false, {{2, 75.0f, true, 0}}, {{2, 75.0f, true, 0}}, "1:15.000", "Lap: 3"},
    {"an infinite lap time is passed over", 0, {At(1), At(2, INFINITY)}, kAuthVerified, false, {}, {},
     "--:--.---", "Lap: 2"},
    {"camera on another car: nothing moves", 0,
     {At(1), At(2, 70.0f, 0, kOtherCar), At(3, 71.0f, 0, kOtherCar)}, kAuthVerified, false, {}, {},
     "--:--.---", "Lap: 1"},
    {"camera back after several laps: one record", 0,
     {At(1), At(2, 70.0f, 0, kOtherCar), At(4, 72.5f, 0, kOtherCar), At(4, 72.5f)}, kAuthVerified, false,
     {{3, 72.5f, true, 0}}, {{3, 72.5f, true, 0}}, "1:12.500", "Lap: 4"},
    {"a jump by several laps: one record", 0, {At(1), At(5, 99.0f)}, kAuthVerified, false,
     {{4, 99.0f, true, 0}}, {{4, 99.0f, true, 0}}, "1:39.000", "Lap: 5"},
    {"a decrease makes no record, lastLap follows it", 0, {At(3), At(2, 60.0f), At(3, 61.0f)},
     kAuthVerified, false, {{2, 61.0f, true, 0}}, {{2, 61.0f, true, 0}}, "1:01.000", "Lap: 3"},
    {"starting at lap 3", 0, {At(3), At(4, 65.0f)}, kAuthVerified, false, {{3, 65.0f, true, 0}},
     {{3, 65.0f, true, 0}}, "1:05.000", "Lap: 4"},
    // Unless the key was rejected the record is handed over: it waits in the outbox while the key
    // is unchecked or a mandatory update is pending.
    {"key rejected: trace only, best still kept", 0, {At(1), At(2, 91.5f)}, kAuthFailed, false,
     {{1, 91.5f, true, 0}}, {}, "1:31.500", "Lap: 2"},
    {"key not yet known: handed over to wait", 0, {At(1), At(2, 91.5f)}, kAuthUnknown, false,
     {{1, 91.5f, true, 0}}, {{1, 91.5f, true, 0}}, "1:31.500", "Lap: 2"},
    {"mandatory update pending: handed over to wait", 0, {At(1), At(2, 91.5f)}, kAuthVerified, true,
     {{1, 91.5f, true, 0}}, {{1, 91.5f, true, 0}}, "1:31.500", "Lap: 2"},
};

// The case's name as a test name: letters and digits, words joined by underscores.
std::string CaseName(const ::testing::TestParamInfo<LapCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += *p;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

}  // namespace

class LapSequence : public TrackerTest {};

// Each case on a fresh tracker and simulator.
class LapSequenceCase : public TrackerTest, public ::testing::WithParamInterface<LapCase> {};

TEST_P(LapSequenceCase, RecordsTheLapsTheSimulatorCompletes) {
    const LapCase& c = GetParam();
    authState = c.auth;
    uploadsBlocked = c.blocked;
    Row first = At(0, -1.0f, c.incidentsAtLoad);
    first.lap = c.rows.front().lap;
    Connect(first);
    for (const Row& row : c.rows) ASSERT_TRUE(Feed(row));

    const std::vector<UploadCall> traces = Traces();
    ASSERT_EQ(traces.size(), c.traces.size());
    for (std::size_t i = 0; i < traces.size(); ++i) {
        EXPECT_EQ(traces[i].subsessionId, 7001);
        EXPECT_EQ(traces[i].lapNumber, c.traces[i].lapNumber);
        EXPECT_EQ(traces[i].lapTime, c.traces[i].lapTime);
    }
    const std::vector<UploadCall> records = Records();
    ASSERT_EQ(records.size(), c.records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].record.lapNumber, c.records[i].lapNumber);
        EXPECT_EQ(records[i].record.lapTime, c.records[i].lapTime);
        EXPECT_EQ(records[i].record.isValid, c.records[i].isValid);
        EXPECT_EQ(records[i].record.incidents, c.records[i].incidents);
        EXPECT_EQ(records[i].record.subsessionId, 7001);
    }
    EXPECT_EQ(StatusText("time"), c.lapTimeText);
    EXPECT_EQ(StatusText("count"), c.lapCountText);
}

INSTANTIATE_TEST_SUITE_P(Laps, LapSequenceCase, ::testing::ValuesIn(kLapCases), CaseName);

TEST_F(LapSequence, FillsTheLapRecordFromTheSession) {
    Connect(At(1, -1.0f, 2));
    ASSERT_TRUE(Feed(At(2, 92.3456f, 2)));
    const std::vector<UploadCall> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const LapRecord& r = records[0].record;
    EXPECT_EQ(r.appVersion, kAppVersion);
    EXPECT_EQ(r.circuitName, "Road America");
    EXPECT_EQ(r.driverName, "Max Mustermann");
    EXPECT_EQ(r.carName, "Global Mazda MX-5 Cup");
    EXPECT_EQ(r.lapTime, 92.3456f);
    EXPECT_TRUE(r.isValid);
    EXPECT_EQ(r.incidents, 0);
    EXPECT_EQ(r.seriesId, 231);
    EXPECT_EQ(r.eventType, "Practice");
    EXPECT_EQ(r.sessionType, "Lone Practice");
    EXPECT_EQ(r.raceWeek, 4);
    EXPECT_EQ(r.trackConfig, "Full Course");
    EXPECT_EQ(r.skies, "Partly Cloudy");
    EXPECT_EQ(r.airTemp, 25.56f);
    EXPECT_EQ(r.trackTemp, 31.20f);
    EXPECT_EQ(r.windSpeed, 2.10f);
    EXPECT_EQ(r.trackLength, 6.44f);
    EXPECT_EQ(r.subsessionId, 7001);
    EXPECT_EQ(r.lapNumber, 1);
}

// The record first (the sender may wake between the two hand-overs, and a lap's record never goes
// after its trace), then the trace, then the reset: both see the whole lap, including the sample
// of the pass that completed it.
TEST_F(LapSequence, StartsTheUploadsRecordFirstBeforeTheTraceIsReset) {
    Connect(At(1));
    ASSERT_TRUE(Feed(At(1)));
    ASSERT_TRUE(Feed(At(2, 60.0f)));
    ASSERT_EQ(recorder.uploads.size(), 2u);
    EXPECT_FALSE(recorder.uploads[0].isTrace);
    EXPECT_TRUE(recorder.uploads[1].isTrace);
    // Rows: the connecting row (sampled at the session reset, so at the origin), one more on
    // lap 1, then the completing row: three samples, 0.1 s apart at 10.
    EXPECT_EQ(recorder.uploads[0].trace.size(), 3u);
    ASSERT_EQ(recorder.uploads[1].trace.size(), 3u);
    EXPECT_DOUBLE_EQ(recorder.uploads[1].trace.back().y, 2.0);
    EXPECT_TRUE(Points().empty());
}

// Each trace holds the path of the lap it is sent with: a lap change that records nothing starts
// the trace afresh, so time on the grid, an out-lap or a lap without a time never goes out with
// the next recorded lap. Every row is one sample 0.1 s after the previous one, at speed 10.
TEST_F(LapSequence, EachTraceHoldsOnlyItsOwnLap) {
    struct TraceCase {
        const char* name;
        std::vector<Row> rows;        // the first one connects
        std::int32_t lapNumber;       // of the one trace sent
        std::size_t points;           // in that trace
        double lastY;                 // where its last point lies
        std::int32_t incidents;       // of the record sent with it
    };
    const TraceCase cases[] = {
        {"grid, then lap 1 (0 to 1 records nothing)",
         {At(0), At(0), At(0), At(0), At(1), At(1), At(1), At(2, 60.0f)}, 1, 3, 3.0, 0},
        {"a lap without a time is not sent with the next one",
         {At(1), At(1), At(2, -1.0f, 1), At(2, -1.0f, 1), At(2, -1.0f, 1), At(3, 70.0f, 1)}, 2, 3, 3.0, 1},
        {"a decrease starts the trace afresh", {At(3), At(3), At(2), At(2), At(3, 61.0f)}, 2, 2, 2.0, 0},
        {"a recorded lap keeps the sample that completed it", {At(1), At(1), At(2, 60.0f)}, 1, 3, 2.0, 0},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Connect(c.rows.front());
        for (std::size_t i = 1; i < c.rows.size(); ++i) ASSERT_TRUE(Feed(c.rows[i]));
        const std::vector<UploadCall> traces = Traces();
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].lapNumber, c.lapNumber);
        ASSERT_EQ(traces[0].trace.size(), c.points);
        EXPECT_DOUBLE_EQ(traces[0].trace.back().y, c.lastY);
        const std::vector<UploadCall> records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].record.incidents, c.incidents) << "the record itself is unchanged";
    }
}

TEST_F(LapSequence, SessionIdZeroFromTheStartIsSentAsMinusOne) {
    Row row = At(1);
    row.sessionId = 0;
    Connect(row);
    row.lap = 2;
    row.lastLapTime = 64.0f;
    ASSERT_TRUE(Feed(row));
    ASSERT_EQ(recorder.uploads.size(), 2u);
    EXPECT_EQ(recorder.uploads[0].record.subsessionId, -1);
    EXPECT_EQ(recorder.uploads[1].subsessionId, -1);
    EXPECT_EQ(worker->State().sessionUniqueId, -1);
}

// The simulator's texts are in the ANSI code page (Windows-1252); the headline reaches the window
// as UTF-8, as the lap record sends the same name.
TEST_F(LapSequence, TheHeadlineIsConvertedFromTheAnsiCodePage) {
    struct Case {
        std::string ansi;
        std::string utf8;
    } cases[] = {
        {"Road America", "Road America"},
        {"MotorLand Arag\xF3n", "MotorLand Arag\xC3\xB3n"},
        {"N\xFCrburgring", "N\xC3\xBCrburgring"},
        {"Circuit \x80 \x96 Test", "Circuit \xE2\x82\xAC \xE2\x80\x93 Test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        TearDown();
        SetUp();
        std::string text = kScriptedSessionText;
        sim.Map().SetSessionText(text.replace(text.find("Road America"), 12, c.ansi));
        Connect(At(1));
        EXPECT_EQ(StatusText("headline"), c.utf8);
        EXPECT_EQ(StatusText("headline"), AnsiToUtf8(c.ansi)) << "as the lap record converts it";
    }
}

// A long name is cut to the headline buffer without leaving half a character behind.
TEST(Headline, CutAtACharacterBoundary) {
    const std::string name(254, 'a');
    EXPECT_EQ(HeadlineText((name + "\xF3").c_str()), name) << "a two-byte character that does not fit";
    EXPECT_EQ(HeadlineText((name.substr(1) + "\xF3").c_str()), name.substr(1) + "\xC3\xB3");
    EXPECT_EQ(HeadlineText(std::string(300, 'b').c_str()), std::string(255, 'b'));
    EXPECT_EQ(HeadlineText(""), "");
}
