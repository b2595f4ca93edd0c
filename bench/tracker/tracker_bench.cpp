// The worker's costs: one pass on a map like the simulator's (one row, and two or three rows
// buffered by a late wake-up), the delay from the row that completes a lap to both uploads
// started, and the trace buffer after a 24-hour session in which no lap is recorded.
//
//   cmake --preset bench -B build/bench && cmake --build build/bench --target tracker_bench
//   build/bench/bench/tracker/tracker_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "service/service_status.h"
#include "tests/fakes/fake_http_request.h"
#include "sim/session_info.h"
#include "sim/telemetry.h"
#include "tools/sim_standin/map_writer.h"
#include "tracker/lap_tracker.h"
#include "tracker/trace_sampling.h"
#include "tracker/tracker_links.h"
#include "tracker/worker.h"

namespace {

constexpr double kRowBudgetSeconds = kRowPeriodSeconds;  // 16.7 ms between rows

const char kSessionText[] =
    "WeekendInfo:\n TrackDisplayName: Road America\n TrackConfigName: Full Course\n"
    " TrackLength: 6.44 km\n TrackSkies: Partly Cloudy\n TrackAirTemp: 25.56 C\n"
    " TrackSurfaceTemp: 31.20 C\n TrackWindVel: 2.10 m/s\n SeriesID: 231\n RaceWeek: 4\n"
    " EventType: Practice\nSessionInfo:\n Sessions:\n - SessionNum: 0\n   SessionType: Practice\n"
    "DriverInfo:\n DriverCarIdx: 3\n Drivers:\n - CarIdx: 3\n   UserName: Max Mustermann\n"
    "   CarScreenName: Global Mazda MX-5 Cup\n";

// A simulator like the real one (about 320 variables, 8 KB rows, 3 buffers) in memory.
struct BenchSim {
    MapWriter map{RealisticMapLayout()};
    std::time_t wall = 1700000000;
    std::int32_t lap = 1;
    float yaw = 0.0f;
    double sessionTime = 0.0;

    BenchSim() {
        map.SetSessionText(kSessionText);
        map.SetStatus(true);
        map.SetInt("SessionUniqueID", 7001);
        map.SetInt("CamCarIdx", 3);
        map.SetFloat("LapLastLapTime", 90.0);
        map.SetFloat("Speed", 45.0);
        SetTelemetryPlatform(MemoryTelemetryPlatform(map.Data(), map.Size(), [this] { return wall; },
                                                     [](std::uint32_t) {}));
    }
    ~BenchSim() { SetTelemetryPlatform(DefaultTelemetryPlatform()); }

    void Publish() {
        yaw += 0.001f;
        map.SetInt("Lap", lap);
        map.SetFloat("YawNorth", yaw);
        sessionTime += kRowPeriodSeconds;
        map.SetFloat("SessionTime", sessionTime);
        map.PublishRow();
    }
    // Publishes until the worker is tracking.
    void Connect(Worker& worker) {
        for (int i = 0; i < 3 && !worker.State().sessionLoaded; ++i) {
            Publish();
            worker.RunPass();
        }
    }
};

std::unique_ptr<Worker> FreshWorker(TrackerLinks links) {
    return std::make_unique<Worker>(ClientTelemetryAccess(), links);
}

TrackerLinks QuietLinks() {
    TrackerLinks links = DefaultTrackerLinks();
    links.startTraceUpload = [](std::vector<TracePoint>, std::int64_t, std::int32_t, float) {};
    links.startLapUpload = [](const LapRecord&) {};
    return links;
}

// One pass of a tracking worker: fetch and copy of the row, the nine reads, the sample, the lap
// check and the status publication. The simulator's own row write is not timed. A lap completes
// every 5,400 rows (90 s), as on a real track.
void BM_WorkerPass(benchmark::State& state) {
    const std::unique_ptr<Worker> worker = FreshWorker(QuietLinks());
    authState = kAuthVerified;
    BenchSim sim;
    sim.Connect(*worker);
    std::int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++rows % 5400 == 0) ++sim.lap;
        sim.Publish();
        state.ResumeTiming();
        benchmark::DoNotOptimize(worker->RunPass());
    }
    state.counters["fraction_of_16.7ms"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kRowBudgetSeconds,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WorkerPass);

// A pass that wakes late and finds N rows not taken yet: each row it may copy gets its
// copy-and-recheck, reads, sample and lap check, then one status publication. With 2 rows the
// third buffer holds the row taken last and both are taken; with 3 every buffer holds a row not
// taken, and the oldest, the one the simulator writes next, is skipped. The counters are the rows
// taken and skipped, and the cost per row taken against the 16.7 ms between rows.
void BM_WorkerPassBufferedRows(benchmark::State& state) {
    const int published = static_cast<int>(state.range(0));
    const std::unique_ptr<Worker> worker = FreshWorker(QuietLinks());
    authState = kAuthVerified;
    BenchSim sim;
    sim.Connect(*worker);
    std::int64_t rows = 0;
    const TelemetryRowCounts before = GetTelemetryRowCounts();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < published; ++i) {
            if (++rows % 5400 == 0) ++sim.lap;
            sim.Publish();
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(worker->RunPass());
    }
    const TelemetryRowCounts after = GetTelemetryRowCounts();
    const double taken = static_cast<double>(after.rowsTaken - before.rowsTaken);
    state.counters["rows_taken"] = taken;
    state.counters["ticks_skipped"] = static_cast<double>(after.ticksSkipped - before.ticksSkipped);
    state.counters["per_row_fraction_of_16.7ms"] = benchmark::Counter(
        taken * kRowBudgetSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WorkerPassBufferedRows)->Arg(2)->Arg(3);

// The pass that recognises a lap, with the real hand-over: from the start of the pass until both
// parts are handed to the delivery thread (the trace snapshot of a two-minute lap, 7,200 points,
// plus the lap record copy). The requests go to the native recorder.
void BM_LapCompletionToUploadsStarted(benchmark::State& state) {
    const std::unique_ptr<Worker> worker = FreshWorker(DefaultTrackerLinks());
    authState = kAuthVerified;
    apiKey.Set("bench-key");
    BenchSim sim;
    sim.Connect(*worker);
    std::vector<TracePoint> lapTrace(2 * 60 * kRowsPerSecond, TracePoint{1.0, 2.0, 45.0});
    std::int64_t laps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        worker->Trace().points = lapTrace;
        ++sim.lap;
        sim.Publish();
        ++laps;
        state.ResumeTiming();
        worker->RunPass();
        state.PauseTiming();
        // Let the delivery thread send this lap's two requests before the next lap, as laps are
        // minutes apart.
        WaitForRecordedRequests(static_cast<std::size_t>(2 * laps), std::chrono::seconds(10));
        if (laps % 200 == 0) {
            ResetRecordedRequests();
            laps = 0;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LapCompletionToUploadsStarted)->Unit(benchmark::kMicrosecond);

// 24 hours of rows with the camera on another car: no lap is recorded, so nothing empties the
// buffer but its bound.
void BM_TraceBufferAfter24Hours(benchmark::State& state) {
    const std::int64_t rows = 24LL * 60 * 60 * kRowsPerSecond;
    TraceState trace;
    for (auto _ : state) {
        trace = TraceState{};
        for (std::int64_t i = 1; i <= rows; ++i) {
            AdvanceTrace(trace, i * 16666667, 45.0f, static_cast<float>(i % 6283) * 0.001f);
        }
    }
    const std::vector<TracePoint>& traceBuffer = trace.points;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["points_kept"] = static_cast<double>(traceBuffer.size());
    state.counters["MiB_held"] = static_cast<double>(traceBuffer.capacity() * sizeof(TracePoint)) / (1024.0 * 1024.0);
    state.counters["MiB_unbounded"] = static_cast<double>(rows * sizeof(TracePoint)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_TraceBufferAfter24Hours)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
