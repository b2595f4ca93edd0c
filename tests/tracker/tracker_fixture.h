// A scripted simulator (the real telemetry client over an in-memory map), a scripted steady
// clock and recorders in place of the uploads, for the worker's tests and benchmarks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "service/service_status.h"
#include "types/status_notice.h"
#include "service/service_status.h"
#include "tests/fakes/fake_status_post.h"
#include "service/lap_upload.h"
#include "sim/session_info.h"
#include "sim/telemetry.h"
#include "tools/sim_standin/map_writer.h"
#include "tracker/display_texts.h"
#include "tracker/lap_tracker.h"
#include "tracker/trace_sampling.h"
#include "tracker/tracker_links.h"
#include "tracker/worker.h"

// The session text of the scripted simulator: the player drives car 3.
inline const char* const kScriptedSessionText =
    "WeekendInfo:\n"
    " TrackDisplayName: Road America\n"
    " TrackConfigName: Full Course\n"
    " TrackLength: 6.44 km\n"
    " TrackSkies: Partly Cloudy\n"
    " TrackAirTemp: 25.56 C\n"
    " TrackSurfaceTemp: 31.20 C\n"
    " TrackWindVel: 2.10 m/s\n"
    " SeriesID: 231\n"
    " RaceWeek: 4\n"
    " EventType: Practice\n"
    "SessionInfo:\n"
    " Sessions:\n"
    " - SessionNum: 0\n"
    "   SessionType: Lone Practice\n"
    "DriverInfo:\n"
    " DriverCarIdx: 3\n"
    " Drivers:\n"
    " - CarIdx: 0\n"
    "   UserName: Pace Car\n"
    "   CarScreenName: Safety Car\n"
    " - CarIdx: 3\n"
    "   UserName: Max Mustermann\n"
    "   CarScreenName: Global Mazda MX-5 Cup\n";

constexpr std::int32_t kPlayerCar = 3;

// A row's SessionTime follows the scripted steady clock unless the test sets it.
constexpr double kSessionTimeFromClock = -1.0;

// One telemetry row as the scripted simulator publishes it.
struct Row {
    std::int32_t lap = 0;
    std::int32_t incidents = 0;
    float lastLapTime = -1.0f;
    std::int32_t camCar = kPlayerCar;
    std::int32_t sessionId = 7001;
    float speed = 10.0f;
    float yawNorth = 0.0f;
    double sessionTime = kSessionTimeFromClock;
};

// What one upload start saw.
struct UploadCall {
    bool isTrace = false;
    std::int64_t subsessionId = 0;
    std::int32_t lapNumber = 0;
    float lapTime = 0.0f;
    std::vector<TracePoint> trace;  // trace: the copy handed over; record: the worker's trace then
    LapRecord record;
};

struct TrackerRecorder {
    const Worker* worker = nullptr;  // the worker whose uploads are recorded
    std::int64_t steadyNow = 0;
    std::vector<int> sleeps;
    std::vector<UploadCall> uploads;
    int throwOnSleepAfter = -1;  // the sleep call with this count (1-based) throws
};

inline TrackerRecorder recorder;

class ScriptedSim {
public:
    ScriptedSim() : map_(SmallMapLayout()) {}

    void Install() {
        SetTelemetryPlatform(MemoryTelemetryPlatform(
            map_.Data(), map_.Size(), [this] { return wallClock; },
            [this](std::uint32_t ms) {
                waits.push_back(ms);
                if (onWait) onWait(ms);
            }));
    }
    static void Uninstall() { SetTelemetryPlatform(DefaultTelemetryPlatform()); }

    void Publish(const Row& row) {
        Stage(row);
        map_.PublishRow();
    }

    // Writes the row's values into the writer's staged row, not yet into the map.
    void Stage(const Row& row) {
        map_.SetInt("SessionUniqueID", row.sessionId);
        map_.SetInt("SessionNum", 0);
        map_.SetInt("PlayerCarMyIncidentCount", row.incidents);
        map_.SetInt("CamCarIdx", row.camCar);
        map_.SetInt("Lap", row.lap);
        map_.SetFloat("LapLastLapTime", row.lastLapTime);
        map_.SetFloat("Speed", row.speed);
        map_.SetFloat("YawNorth", row.yawNorth);
        map_.SetFloat("SessionTime", row.sessionTime == kSessionTimeFromClock
                                         ? static_cast<double>(recorder.steadyNow) / 1e9
                                         : row.sessionTime);
    }

    MapWriter& Map() { return map_; }

    std::time_t wallClock = 1700000000;
    std::vector<std::uint32_t> waits;
    std::function<void(std::uint32_t)> onWait;

private:
    MapWriter map_;
};

inline TrackerLinks RecordingLinks() {
    TrackerLinks links{};
    links.steadyNow = [] { return recorder.steadyNow; };
    links.sleep = [](int ms) {
        recorder.sleeps.push_back(ms);
        if (static_cast<int>(recorder.sleeps.size()) == recorder.throwOnSleepAfter) {
            throw std::runtime_error("scripted end of the worker");
        }
    };
    links.startTraceUpload = [](std::vector<TracePoint> trace, std::int64_t subsessionId, std::int32_t lapNumber,
                                float lapTime) {
        UploadCall call;
        call.isTrace = true;
        call.subsessionId = subsessionId;
        call.lapNumber = lapNumber;
        call.lapTime = lapTime;
        call.trace = std::move(trace);
        recorder.uploads.push_back(call);
    };
    links.startLapUpload = [](const LapRecord& record) {
        UploadCall call;
        call.record = record;
        if (recorder.worker != nullptr) call.trace = recorder.worker->Trace().points;
        recorder.uploads.push_back(call);
    };
    return links;
}

// Every test starts from a process that has just started: a new worker (recording its uploads),
// display texts and shared status at their initial values, an empty log in a folder of the test's
// own.
class TrackerTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kProcessStart = 1000000000;  // the steady clock at "process start"
    static constexpr std::int64_t kStep = 100000000;           // 0.1 s between rows

    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kerbstone_tracker_" + std::to_string(::getpid())) / info->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir);

        recorder = TrackerRecorder{};
        recorder.steadyNow = kProcessStart;
        MakeWorker(RecordingLinks());  // the trace position measured from kProcessStart
        PublishDisplayTexts(DisplayTexts{});
        authState = kAuthVerified;
        uploadsBlocked = false;
        ConnectStatusPosts();
        statusPostCount = 0;
        statusPostHook = nullptr;

        sim.Map().SetSessionText(kScriptedSessionText);
        sim.Map().SetStatus(true);
        sim.Install();
    }

    void TearDown() override {
        worker.reset();  // a running thread is stopped before the simulator goes
        recorder.worker = nullptr;
        ScriptedSim::Uninstall();
        DisconnectStatusPosts();
        statusPostHook = nullptr;
        std::filesystem::current_path(previousDir_);
    }

    // Replaces the worker with a new one over the process's telemetry client and `links`.
    void MakeWorker(TrackerLinks links) {
        worker.reset();
        worker = std::make_unique<Worker>(ClientTelemetryAccess(), links);
        recorder.worker = worker.get();
    }

    // Publishes a row 0.1 s after the previous one and runs one pass.
    bool Feed(const Row& row) {
        recorder.steadyNow += kStep;
        sim.Publish(row);
        return worker->RunPass();
    }

    // The current lap's trace as the worker holds it.
    std::vector<TracePoint> Points() const { return worker->Trace().points; }

    // The client adopts the tick it finds when it links and the next new row only sets up its
    // private row: the simulator has to publish until a pass yields data.
    void Connect(const Row& row) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (Feed(row)) {
                EXPECT_GT(attempt, 0) << "the first pass should yield no data";
                return;
            }
        }
        FAIL() << "the worker never connected";
    }

    static std::vector<std::string> LogMessages() {
        std::vector<std::string> messages;
        std::ifstream in("telemetry_log.txt");
        std::string line;
        while (std::getline(in, line)) {
            // "[YYYY-mm-dd HH:MM:SS] message"
            messages.push_back(line.size() > 22 ? line.substr(22) : std::string());
        }
        return messages;
    }

    static std::string StatusText(const char* which) {
        const DisplayTexts texts = ReadDisplayTexts();
        if (std::string(which) == "headline") return texts.headline;
        if (std::string(which) == "time") return texts.lapTime;
        return texts.lapCount;
    }

    static std::vector<UploadCall> Traces() {
        std::vector<UploadCall> out;
        for (const UploadCall& c : recorder.uploads) if (c.isTrace) out.push_back(c);
        return out;
    }
    static std::vector<UploadCall> Records() {
        std::vector<UploadCall> out;
        for (const UploadCall& c : recorder.uploads) if (!c.isTrace) out.push_back(c);
        return out;
    }

    ScriptedSim sim;
    std::unique_ptr<Worker> worker;

private:
    std::filesystem::path previousDir_;
};
