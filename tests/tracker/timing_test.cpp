// The worker under the timings of a busy machine, each played by the simulator stand-in's map
// writer against the real telemetry client and worker pass: a writer stopped part-way through a
// row, a row-size change with the next row late, a lap counter that goes back, a stall of the
// reader. Every lap is sent once, with its own time and incidents, and its trace covers the
// path driven.
#include <cctype>
#include <cstdio>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "tests/tracker/tracker_fixture.h"

namespace {

// The car drives straight ahead at 60 m/s and each row is 1/60 s of session time: every row moves
// it 1 m along y, so a trace's length in metres is the number of rows of path it covers.
constexpr float kSpeed = 60.0f;
constexpr std::int64_t kRowNs = 16666667;

Row LapRow(std::int32_t lap, float lastLapTime = -1.0f, std::int32_t incidents = 0) {
    Row r;
    r.lap = lap;
    r.lastLapTime = lastLapTime;
    r.incidents = incidents;
    r.speed = kSpeed;
    return r;
}

// The simulator's side of a case: rows numbered from 0, row n at session time n / 60 s.
class Timeline {
public:
    Timeline(ScriptedSim& sim, Worker& worker) : sim_(sim), worker_(worker) {}

    // Publishes `count` rows without a worker pass (the worker is late).
    void Publish(Row row, int count = 1) {
        for (int i = 0; i < count; ++i) {
            row.sessionTime = static_cast<double>(next_++) / 60.0;
            recorder.steadyNow += kRowNs;
            sim_.Publish(row);
        }
    }
    // Rows taken one by one: each published row is followed by a pass.
    void Drive(const Row& row, int count) {
        for (int i = 0; i < count; ++i) {
            Publish(row);
            Pass();
        }
    }
    void Pass() { worker_.RunPass(); }
    // Until a pass yields a row (the client adopts the tick, then sets up its private row).
    void Connect(const Row& row) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Publish(row);
            if (worker_.RunPass()) return;
        }
        ADD_FAILURE() << "the worker never connected";
    }
    // The simulator has written the first `bytes` bytes of the next row and is stopped there.
    void StopPartWay(Row row, std::size_t bytes) {
        row.sessionTime = static_cast<double>(next_) / 60.0;
        sim_.Stage(row);
        sim_.Map().WritePartOfRow(bytes);
    }
    // The rows grow (a new variable set); no row of the new size is published yet.
    void GrowRows() { ASSERT_TRUE(sim_.Map().ChangeBufferLength(sim_.Map().BufferLength() + 24)); }

private:
    ScriptedSim& sim_;
    Worker& worker_;
    int next_ = 0;
};

struct ExpectedRecord {
    std::int32_t lapNumber;
    float lapTime;
    bool isValid;
    std::int32_t incidents;
};

struct ExpectedTrace {
    std::int32_t lapNumber;
    float lapTime;
    double length;  // metres along y at its last point
};

struct TimingCase {
    const char* name;
    std::function<void(Timeline&)> play;
    std::vector<ExpectedRecord> records;
    std::vector<ExpectedTrace> traces;
    const char* bestLap;
};

const std::vector<TimingCase> kTimingCases = {
        // SmallMapLayout: SessionUniqueID, SessionNum, incidents, CamCarIdx and Lap fill the
        // first 20 bytes, LapLastLapTime follows. The worker is three rows late, so every buffer
        // holds a row not taken, and the oldest is the one the simulator is rewriting: its tick
        // is still the old row's, its Lap already the new one's, its lap time still lap 2's.
        {"a writer stopped part-way through the row that ends lap 3",
         [](Timeline& t) {
             t.Connect(LapRow(2));                    // rows 0-2, the trace starts at row 2
             t.Drive(LapRow(2), 5);                   // rows 3-7
             t.Drive(LapRow(3, 89.0f), 5);            // row 8 ends lap 2
             t.Publish(LapRow(3, 89.0f), 3);          // rows 13-15, no pass
             t.StopPartWay(LapRow(4, 88.5f), 20);     // row 16 over row 13's buffer
             t.Pass();
             t.Publish(LapRow(4, 88.5f));             // row 16 whole: it ends lap 3
             t.Pass();
         },
         {{2, 89.0f, true, 0}, {3, 88.5f, true, 0}},
         {{2, 89.0f, 6.0}, {3, 88.5f, 8.0}},
         "1:28.500"},
        // The simulator's rows grow and its next row comes late: the session goes on, and the
        // incident of lap 2 stays with lap 2.
        {"a row-size change with the next row late",
         [](Timeline& t) {
             t.Connect(LapRow(1));                    // rows 0-2
             t.Drive(LapRow(1), 3);                   // rows 3-5
             t.Drive(LapRow(2, 90.0f), 1);            // row 6 ends lap 1, clean
             t.Drive(LapRow(2, 90.0f, 1), 3);         // rows 7-9: an incident in lap 2
             t.GrowRows();
             t.Pass();
             t.Pass();
             t.Drive(LapRow(2, 90.0f, 1), 3);         // rows 10-12, the new size
             t.Drive(LapRow(3, 89.0f, 1), 1);         // row 13 ends lap 2
         },
         {{1, 90.0f, true, 0}, {2, 89.0f, false, 1}},
         {{1, 90.0f, 4.0}, {2, 89.0f, 7.0}},
         "1:30.000"},
        // A rewound replay: Lap goes back to 2 and the incident count starts again from 0. Lap 2
        // was sent already and is not sent again; lap 3's incident counts from the new count.
        {"a lap counter that goes back",
         [](Timeline& t) {
             t.Connect(LapRow(2, -1.0f, 2));          // rows 0-2, 2 incidents at the load
             t.Drive(LapRow(2, -1.0f, 2), 2);         // rows 3-4
             t.Drive(LapRow(3, 89.0f, 2), 3);         // row 5 ends lap 2
             t.Drive(LapRow(2, 89.0f, 0), 2);         // rows 8-9: back to lap 2
             t.Drive(LapRow(3, 89.0f, 0), 2);         // row 10: lap 3 begins again
             t.Drive(LapRow(3, 89.0f, 1), 2);         // rows 12-13: an incident
             t.Drive(LapRow(4, 88.5f, 1), 1);         // row 14 ends lap 3
         },
         {{2, 89.0f, true, 0}, {3, 88.5f, false, 1}},
         {{2, 89.0f, 3.0}, {3, 88.5f, 4.0}},
         "1:29.000"},
        // The worker stalls for 2 s while the simulator runs on: the 118 rows between the last
        // row taken before the stall and the first after it are gone, and the car still drove
        // through them.
        {"a stall of the reader",
         [](Timeline& t) {
             t.Connect(LapRow(1));                    // rows 0-2
             t.Drive(LapRow(1), 3);                   // rows 3-5
             t.Publish(LapRow(1), 120);               // rows 6-125, no pass
             t.Pass();
             t.Drive(LapRow(1), 3);                   // rows 126-128
             t.Drive(LapRow(2, 62.0f), 1);            // row 129 ends lap 1
         },
         {{1, 62.0f, true, 0}},
         {{1, 62.0f, 127.0}},
         "1:02.000"},
};

std::string Describe(std::int32_t lapNumber, float lapTime, bool isValid, std::int32_t incidents) {
    char text[96];
    std::snprintf(text, sizeof text, "lap %d in %.3f s, %s, incidents %d", static_cast<int>(lapNumber),
                  static_cast<double>(lapTime), isValid ? "clean" : "not clean", static_cast<int>(incidents));
    return text;
}

std::string Describe(std::int32_t lapNumber, float lapTime, double length) {
    char text[96];
    std::snprintf(text, sizeof text, "lap %d in %.3f s, trace %.3f m", static_cast<int>(lapNumber),
                  static_cast<double>(lapTime), length);
    return text;
}

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

// The case's name as a test name: letters and digits, words joined by underscores.
std::string CaseName(const ::testing::TestParamInfo<TimingCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += *p;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

}  // namespace

class Timing : public TrackerTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(Timing, EveryLapIsSentOnceWithItsOwnTimeIncidentsAndPath) {
    const TimingCase& c = GetParam();
    Timeline timeline(sim, *worker);
    c.play(timeline);

    std::vector<std::string> expected;
    for (const ExpectedRecord& r : c.records) {
        expected.push_back(Describe(r.lapNumber, r.lapTime, r.isValid, r.incidents));
    }
    std::vector<std::string> sent;
    for (const UploadCall& call : Records()) {
        const LapRecord& r = call.record;
        sent.push_back(Describe(r.lapNumber, r.lapTime, r.isValid, r.incidents));
    }
    EXPECT_EQ(sent, expected) << "lap records";

    expected.clear();
    for (const ExpectedTrace& t : c.traces) expected.push_back(Describe(t.lapNumber, t.lapTime, t.length));
    sent.clear();
    for (const UploadCall& call : Traces()) {
        // Straight ahead: the path lies on the y axis, and its last point is how far it reaches.
        const TracePoint end = call.trace.empty() ? TracePoint{} : call.trace.back();
        EXPECT_NEAR(end.x, 0.0, 1e-9);
        sent.push_back(Describe(call.lapNumber, call.lapTime, end.y));
    }
    EXPECT_EQ(sent, expected) << "traces";

    EXPECT_EQ(StatusText("time"), c.bestLap);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Connected to simulator."});
}

INSTANTIATE_TEST_SUITE_P(BusyMachine, Timing, ::testing::ValuesIn(kTimingCases), CaseName);
