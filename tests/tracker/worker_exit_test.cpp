// The exit-time cleanup: once StopTelemetryWorker returns, the worker makes no further call into
// the telemetry client and its thread ends, so the map can be closed under it. A program of its
// own, because a stopped worker stays stopped for the rest of the process.
#include <atomic>
#include <thread>

#include "tests/tracker/tracker_fixture.h"

class WorkerExit : public TrackerTest {};

TEST_F(WorkerExit, StopEndsTheWorkerAndKeepsItOutOfTheClient) {
    trackerLinks.sleep = nullptr;  // the worker's own pause, which the stop cuts short
    std::atomic<int> waitsAfterStop{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> rows{0};
    Row row;
    row.lap = 1;
    // The simulator publishes a row whenever the worker waits: rows never stop coming, so the
    // worker goes from pass to pass without a pause.
    sim.onWait = [&](std::uint32_t) {
        if (stopped) waitsAfterStop.fetch_add(1);
        rows.fetch_add(1);
        sim.Publish(row);
    };
    std::thread worker(TelemetryWorker);
    while (rows.load() < 50) std::this_thread::yield();

    StopTelemetryWorker();
    stopped = true;
    worker.join();
    EXPECT_EQ(waitsAfterStop.load(), 0);
    CloseTelemetryMap();

    const std::vector<std::string> log = LogMessages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Worker thread started.");
    EXPECT_EQ(log[1], "Connected to simulator.");
    EXPECT_EQ(log.back(), "Connected to simulator.");  // no crash line: the worker ended normally
}
