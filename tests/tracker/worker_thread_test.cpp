// The worker on a thread of its own with the real uploads (recorded by the native request
// stand-in) while another thread reads the display texts as the painter does.
#include <atomic>
#include <cstdio>
#include <regex>
#include <set>
#include <thread>

#include "tests/fakes/fake_http_request.h"
#include "tests/tracker/tracker_fixture.h"
#include "kerbstone_version.h"

class WorkerThread : public TrackerTest {};

TEST_F(WorkerThread, LapsFlowToTheUploadsWhileThePainterReads) {
    TrackerLinks links = RecordingLinks();
    links.startTraceUpload = DefaultTrackerLinks().startTraceUpload;
    links.startLapUpload = DefaultTrackerLinks().startLapUpload;
    MakeWorker(links);
    ResetRecordedRequests();
    apiKey.Set("key-123");

    // Three laps of four rows each, the last row of each lap completing it.
    std::vector<Row> script;
    for (int lap = 1; lap <= 4; ++lap) {
        for (int i = 0; i < 4; ++i) {
            Row row;
            row.lap = lap;
            row.lastLapTime = lap == 1 ? -1.0f : 60.0f + lap;
            row.yawNorth = 0.25f * i;
            script.push_back(row);
        }
    }
    std::size_t next = 0;
    sim.onWait = [&](std::uint32_t) {
        if (next < script.size()) {
            sim.Publish(script[next++]);
        } else {
            sim.wallClock += 30;  // the simulator has gone
        }
    };
    recorder.throwOnSleepAfter = 2;  // the pause after the script has run out ends the worker

    // The painter's reads, whole as the window takes them: each must be a whole lap count that
    // never goes back and a whole lap time (no best yet, or minutes, seconds, thousandths).
    // Under ThreadSanitizer a write to the texts outside their lock is also reported as a race.
    int lastLap = -1, backwards = 0;
    std::vector<std::string> malformed;
    const std::regex lapTimePattern("--:--\\.---|[0-9]+:[0-5][0-9]\\.[0-9]{3}");
    auto paint = [&] {
        const DisplayTexts texts = ReadDisplayTexts();
        int lap = -1;
        char rest = 0;
        if (std::sscanf(texts.lapCount, "Lap: %d%c", &lap, &rest) != 1 || lap < 0) {
            malformed.push_back(texts.lapCount);
        } else {
            if (lap < lastLap) ++backwards;
            lastLap = lap;
        }
        if (!std::regex_match(texts.lapTime, lapTimePattern)) malformed.push_back(texts.lapTime);
    };

    std::atomic<bool> done{false};
    std::thread thread([&] {
        worker->Run();
        done = true;
    });
    while (!done.load()) paint();
    thread.join();
    paint();
    EXPECT_EQ(malformed, std::vector<std::string>{});
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(lastLap, 4);
    EXPECT_EQ(next, script.size());
    EXPECT_EQ(StatusText("count"), "Lap: 4");
    // The delivery thread adds its lines in between, in any order (natively there is no data
    // folder, so it also says once that it sends directly).
    std::vector<std::string> workerLines;
    for (const std::string& line : LogMessages()) {
        if (line != "Successfully sent lap data." && line.rfind("Outbox not written", 0) != 0) {
            workerLines.push_back(line);
        }
    }
    EXPECT_EQ(workerLines, (std::vector<std::string>{"Worker thread started.", "Connected to simulator.",
                                                     "Disconnected.", "CRASH in worker thread."}));

    // Three traces and three lap records, sent by the delivery thread.
    ASSERT_TRUE(WaitForRecordedRequests(6, std::chrono::seconds(10)));
    // Whatever the order they arrive in, each lap's trace must arrive once.
    int traces = 0, records = 0;
    std::set<int> traceLaps;
    for (const RecordedRequest& r : RecordedRequests()) {
        if (r.path == "/api/submit-telemetry") {
            ++traces;
            for (int lap = 1; lap <= 3; ++lap) {
                if (r.body.find("\"lap_number\":" + std::to_string(lap) + ",") != std::string::npos) traceLaps.insert(lap);
            }
            EXPECT_NE(r.body.find("\"subsession_id\":7001"), std::string::npos);
        } else {
            ++records;
            EXPECT_EQ(r.path, "/api/iracing");
            EXPECT_EQ(r.body.rfind(std::string("action=log_lap&app_version=") + kAppVersion + "&circuit_name=Road%20America", 0), 0u)
                << r.body;
        }
    }
    EXPECT_EQ(traces, 3);
    EXPECT_EQ(traceLaps, (std::set<int>{1, 2, 3}));
    EXPECT_EQ(records, 3);
}
