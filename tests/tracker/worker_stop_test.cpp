// Stopping the worker's own thread: a worker stops within its deadline, after the pass in
// progress or cutting its pause short, and makes no further call into the telemetry client; a
// worker whose pass hangs is left detached at the deadline and seen to end later.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/tracker/tracker_fixture.h"

namespace {

// Workers left detached are never destroyed, as in the program.
Worker* workersLeftDetached[16];
std::atomic<int> workersLeft{0};

void KeepForever(Worker* worker) {
    workersLeftDetached[workersLeft.fetch_add(1) % 16] = worker;
}

std::chrono::steady_clock::time_point In(std::chrono::milliseconds time) {
    return std::chrono::steady_clock::now() + time;
}

}  // namespace

class WorkerStop : public TrackerTest {
protected:
    void SetUp() override {
        TrackerTest::SetUp();
        TrackerLinks links = RecordingLinks();
        links.sleep = nullptr;  // the worker's own pause, which Stop cuts short
        MakeWorker(links);
    }
};

// Rows that never stop coming (the worker goes from pass to pass) and a simulator that is gone
// (the worker spends its time in the 1000 ms pause, far longer than the deadline).
TEST_F(WorkerStop, EndsWithinItsDeadlineAndLeavesTheClientAlone) {
    struct Case {
        const char* name;
        bool rows;
    } cases[] = {{"rows keep coming", true}, {"the simulator is gone", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::atomic<int> waits{0};
        std::atomic<int> waitsAfterStop{0};
        std::atomic<bool> stopped{false};
        Row row;
        row.lap = 1;
        sim.onWait = [&](std::uint32_t) {
            if (stopped) waitsAfterStop.fetch_add(1);
            waits.fetch_add(1);
            if (c.rows) {
                sim.Publish(row);
            } else {
                sim.wallClock += 30;
            }
        };
        worker->Start();
        // Rows: well into tracking. Gone: past the first pass, so in (or entering) its pause.
        const int enough = c.rows ? 50 : 1;
        while (waits.load() < enough) std::this_thread::yield();

        ASSERT_TRUE(worker->Stop(In(std::chrono::milliseconds(500))));
        stopped = true;
        EXPECT_EQ(waitsAfterStop.load(), 0);
        CloseTelemetryMap();
        EXPECT_TRUE(worker->Stop(In(std::chrono::milliseconds(0)))) << "a stopped worker stays stopped";

        std::vector<std::string> expected = {"Worker thread started."};
        if (c.rows) expected.push_back("Connected to simulator.");
        EXPECT_EQ(LogMessages(), expected) << "no crash line: the worker ended normally";
    }
}

TEST_F(WorkerStop, ANeverStartedWorkerStopsAtOnce) {
    EXPECT_TRUE(worker->Stop(In(std::chrono::milliseconds(0))));
}

// A pass that hangs (here the simulator's data wait never returns) outlasts the deadline: Stop
// leaves the thread detached and says so. Once the pass ends the thread ends on its own, and a
// later Stop sees it.
TEST_F(WorkerStop, AHungPassIsLeftDetached) {
    std::atomic<bool> hang{false};
    std::atomic<bool> hanging{false};
    std::atomic<bool> release{false};
    std::atomic<int> waits{0};
    std::atomic<int> waitsAfterRelease{0};
    Row row;
    row.lap = 1;
    sim.onWait = [&](std::uint32_t) {
        if (release) waitsAfterRelease.fetch_add(1);
        waits.fetch_add(1);
        if (hang && !release) {
            hanging = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sim.Publish(row);
    };
    worker->Start();
    while (waits.load() < 20) std::this_thread::yield();
    hang = true;
    while (!hanging.load()) std::this_thread::yield();

    EXPECT_FALSE(worker->Stop(In(std::chrono::milliseconds(100))));
    release = true;
    EXPECT_TRUE(worker->Stop(In(std::chrono::seconds(10))));
    // The pass in progress ended; no further pass began (it would have waited for a row again).
    EXPECT_EQ(waitsAfterRelease.load(), 0);
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Worker thread started.", "Connected to simulator."}));
    KeepForever(worker.release());
    recorder.worker = nullptr;
}
