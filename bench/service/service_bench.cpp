// Costs of the service client on the threads that matter: the worker's share of a trace upload
// (its copy of the lap's trace plus the job), against a plain copy of the same bytes; and the
// delivery thread's work of building the lap form and the trace body for a two-minute lap, one
// sample a row (7,200 points), and of writing a lap to the outbox.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "service/service_status.h"
#include "tests/fakes/fake_http_request.h"
#include <stdlib.h>
#include <unistd.h>

#include "service/delivery.h"
#include "service/delivery_rules.h"
#include "service/lap_upload.h"
#include "service/outbox_files.h"
#include "service/trace_upload.h"
#include "sim/telemetry.h"
#include "kerbstone_version.h"

namespace {

constexpr std::size_t kLapPoints = 2 * 60 * kRowsPerSecond;  // a two-minute lap

std::vector<TracePoint> LapTrace() {
    std::vector<TracePoint> points;
    points.reserve(kLapPoints);
    for (std::size_t i = 0; i < kLapPoints; ++i) {
        const double angle = 2.0 * 3.14159265358979 * static_cast<double>(i) / kLapPoints;
        points.push_back({600.0 * std::sin(angle), 300.0 * (1.0 - std::cos(angle)),
                          40.0 + 25.0 * std::sin(3.0 * angle)});
    }
    return points;
}

// The worker's trace of the current lap, which it copies for each upload.
std::vector<TracePoint>& WorkerTrace() {
    static std::vector<TracePoint> trace;
    return trace;
}

void FillTraceBuffer() {
    WorkerTrace() = LapTrace();
}

LapRecord ExampleLap() {
    LapRecord r;
    r.appVersion = kAppVersion;
    r.circuitName = "Road America";
    r.driverName = "Max M\xFCller";
    r.carName = "Mazda MX-5 Cup";
    r.lapTime = 132.4567f;
    r.isValid = true;
    r.seriesId = 231;
    r.eventType = "Race";
    r.sessionType = "Race";
    r.raceWeek = 6;
    r.trackConfig = "Full Course";
    r.skies = "Partly Cloudy";
    r.airTemp = 22.5f;
    r.trackTemp = 31.2f;
    r.windSpeed = 3.4f;
    r.trackLength = 6.4374f;
    r.subsessionId = 71234567;
    r.lapNumber = 12;
    return r;
}

// The worker's share of StartTraceUpload: its copy of the trace, key copy, job.
void BM_WorkerTraceSnapshot(benchmark::State& state) {
    FillTraceBuffer();
    apiKey.Set("0123456789abcdef0123456789abcdef");
    for (auto _ : state) {
        std::unique_ptr<TraceUploadJob> job =
            MakeTraceUploadJob(std::vector<TracePoint>(WorkerTrace()), 71234567, 12, 132.4567f);
        benchmark::DoNotOptimize(job.get());
    }
    state.SetBytesProcessed(state.iterations() * kLapPoints * sizeof(TracePoint));
}
BENCHMARK(BM_WorkerTraceSnapshot);

// The baseline: one plain copy of the same number of bytes into a fresh buffer.
void BM_PlainCopySameBytes(benchmark::State& state) {
    const std::vector<TracePoint> source = LapTrace();
    for (auto _ : state) {
        // Allocated without initialising, as the vector copy in the snapshot is.
        std::unique_ptr<TracePoint[]> copy(new TracePoint[source.size()]);
        std::memcpy(copy.get(), source.data(), source.size() * sizeof(TracePoint));
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kLapPoints * sizeof(TracePoint));
}
BENCHMARK(BM_PlainCopySameBytes);

// The whole StartTraceUpload as the worker sees it: snapshot, job and the hand-over to the
// delivery thread (whose request goes to the native recorder).
void BM_WorkerStartTraceUpload(benchmark::State& state) {
    FillTraceBuffer();
    authState = kAuthVerified;
    SetServiceResponder([](const RecordedRequest&) { return ServiceOutcome{true, "", 200}; });
    std::size_t started = 0;
    for (auto _ : state) {
        // Only the call is timed; the delivery thread's send is waited for afterwards, so it does
        // not compete with the next call.
        const auto begin = std::chrono::steady_clock::now();
        StartTraceUpload(std::vector<TracePoint>(WorkerTrace()), 71234567, 12, 132.4567f);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        WaitForRecordedRequests(++started, std::chrono::seconds(30));
    }
    ResetRecordedRequests();
}
BENCHMARK(BM_WorkerStartTraceUpload)->UseManualTime()->Iterations(300);

void BM_BuildLapForm(benchmark::State& state) {
    const LapRecord record = ExampleLap();
    for (auto _ : state) {
        std::string form = BuildLapForm(record);
        benchmark::DoNotOptimize(form.data());
    }
}
BENCHMARK(BM_BuildLapForm);

void BM_BuildAndDumpTraceBody(benchmark::State& state) {
    TraceUploadJob job;
    job.subsessionId = 71234567;
    job.lapNumber = 12;
    job.lapTime = 132.4567f;
    job.points = LapTrace();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = BuildTraceBody(job);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndDumpTraceBody)->Unit(benchmark::kMicrosecond);

// The delivery thread's cost of putting one 7,200-point lap into the outbox before its first
// send: both bodies built, encoded, and each written durably (temporary file, fsync, rename) to a
// folder on the benchmark machine's disk. Never on the worker.
void BM_OutboxWriteLap(benchmark::State& state) {
    char pattern[] = "/tmp/kerbstone-bench-outbox-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = pattern;
    OutboxFiles& files = PlatformOutboxFiles();
    TraceUploadJob job;
    job.subsessionId = 71234567;
    job.lapNumber = 12;
    job.lapTime = 132.4567f;
    job.points = LapTrace();
    const LapRecord record = ExampleLap();
    std::size_t bytes = 0;
    for (auto _ : state) {
        OutboxEntry entry;
        entry.kind = OutboxKind::kRecord;
        entry.body = BuildLapForm(record);
        const std::string recordFile = EncodeOutboxFile(entry);
        entry.kind = OutboxKind::kTrace;
        entry.body = BuildTraceBody(job);
        const std::string traceFile = EncodeOutboxFile(entry);
        if (!files.WriteDurably(folder, "000000000001-record.kbo", recordFile) ||
            !files.WriteDurably(folder, "000000000001-trace.kbo", traceFile)) {
            state.SkipWithError("write failed");
            break;
        }
        bytes = recordFile.size() + traceFile.size();
    }
    files.Remove(folder, "000000000001-record.kbo");
    files.Remove(folder, "000000000001-trace.kbo");
    rmdir(folder.c_str());
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OutboxWriteLap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
