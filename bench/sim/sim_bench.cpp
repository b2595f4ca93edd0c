// The simulator link's costs: one worker pass over a realistic map (fetch of an 8 KB row plus the
// eight variable reads, each by name), against the 16.7 ms between rows; and LoadSessionInfo over a
// 1 MB session text, against one plain memchr scan of the same text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "sim/session_info.h"
#include "sim/telemetry.h"
#include "tools/sim_standin/map_writer.h"

namespace {

// A session text of about 1 MB whose driver list comes last, as in the simulator's text, so that
// most queries scan nearly all of it.
std::string BigSessionText() {
    std::string text =
        "---\nWeekendInfo:\n TrackName: kerbstone ring\n TrackLength: 1.71 km\n TrackDisplayName: Kerbstone Test Ring\n"
        " TrackConfigName: Rounded Rectangle\n TrackAirTemp: 21.50 C\n TrackSurfaceTemp: 27.25 C\n TrackSkies: Clear\n"
        " TrackWindVel: 1.75 m/s\n SeriesID: 4242\n EventType: Race\n RaceWeek: 3\n\nSessionInfo:\n Sessions:\n"
        " - SessionNum: 0\n   SessionType: Practice\n   ResultsPositions:\n";
    for (int i = 0; text.size() < 900000; ++i) {
        text += "   - Position: " + std::to_string(i % 64 + 1) + "\n     ClassPosition: " + std::to_string(i % 64) +
                "\n     CarIdx: " + std::to_string(i % 64) + "\n     Lap: " + std::to_string(i / 64) +
                "\n     Time: 91.2345\n     FastestLap: 3\n     FastestTime: 90.1234\n     LastTime: 91.5432\n"
                "     LapsLed: 0\n     LapsComplete: 12\n     Incidents: 0\n     ReasonOutStr: Running\n";
    }
    text += " - SessionNum: 1\n   SessionType: Race\n\nDriverInfo:\n DriverCarIdx: 63\n Drivers:\n";
    for (int car = 0; car < 64; ++car) {
        text += " - CarIdx: " + std::to_string(car) + "\n   UserName: Driver Number " + std::to_string(car) +
                "\n   CarScreenName: Test Kart 125\n   CarNumber: \"" + std::to_string(car) + "\"\n";
        text += std::string(1500, ' ') + "\n";  // the many other per-driver keys, as blank filler
    }
    while (text.size() < (1u << 20)) text += "   Padding: x\n";
    return text + "\n...\n";
}

void BM_SessionTextMemchr(benchmark::State& state) {
    const std::string text = BigSessionText();
    for (auto _ : state) {
        const void* end = std::memchr(text.data(), 0, text.size() + 1);
        benchmark::DoNotOptimize(end);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SessionTextMemchr)->Unit(benchmark::kMicrosecond);

void BM_LoadSessionInfoFromText(benchmark::State& state) {
    const std::string text = BigSessionText();
    for (auto _ : state) {
        SessionInfo info;
        benchmark::DoNotOptimize(LoadSessionInfoFromText(text.c_str(), 1, info));
        benchmark::DoNotOptimize(info);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadSessionInfoFromText)->Unit(benchmark::kMicrosecond);

// One query that runs through nearly the whole text.
void BM_FindSessionValue(benchmark::State& state) {
    const std::string text = BigSessionText();
    for (auto _ : state) {
        const char* value = nullptr;
        std::int32_t length = 0;
        benchmark::DoNotOptimize(FindSessionValue(text.c_str(), "DriverInfo:DriverCarIdx:", &value, &length));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FindSessionValue)->Unit(benchmark::kMicrosecond);

void BM_FindSessionType(benchmark::State& state) {
    const std::string text = BigSessionText();
    for (auto _ : state) {
        char type[256];
        benchmark::DoNotOptimize(FindSessionType(text.c_str(), 1, type));
    }
}
BENCHMARK(BM_FindSessionType)->Unit(benchmark::kMicrosecond);

// The same through the client: the text is first copied out of the map under the version check.
void BM_LoadSessionInfoFromMap(benchmark::State& state) {
    const std::string text = BigSessionText();
    MapLayout layout = RealisticMapLayout();
    layout.sessionTextCapacity = static_cast<std::int32_t>(text.size() + 4096);
    MapWriter map(layout);
    map.SetSessionText(text);
    map.SetStatus(true);
    map.SetInt("SessionNum", 1);
    SetTelemetryPlatform(MemoryTelemetryPlatform(map.Data(), map.Size(), [] { return 1000; }, nullptr));
    for (int i = 0; i < 3; ++i) {
        map.PublishRow();
        WaitForData(0);
    }
    for (auto _ : state) {
        SessionInfo info;
        benchmark::DoNotOptimize(LoadSessionInfo(info));
    }
    SetTelemetryPlatform(DefaultTelemetryPlatform());
}
BENCHMARK(BM_LoadSessionInfoFromMap)->Unit(benchmark::kMicrosecond);

// One worker pass: a new row is taken (copy-and-recheck of 8,154 bytes) and the eight variables
// are read, each looked up by name among 323 headers as the worker does.
void BM_WorkerPass(benchmark::State& state) {
    MapWriter map(RealisticMapLayout());
    map.SetStatus(true);
    SetTelemetryPlatform(MemoryTelemetryPlatform(map.Data(), map.Size(), [] { return 1000; }, nullptr));
    for (int i = 0; i < 3; ++i) {
        map.PublishRow();
        WaitForData(0);
    }
    const bool readVariables = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        map.PublishRow();
        state.ResumeTiming();
        if (!WaitForData(32)) state.SkipWithError("no row");
        if (readVariables) {
            benchmark::DoNotOptimize(GetVarInt(GetVarIndex("SessionUniqueID")));
            benchmark::DoNotOptimize(GetVarInt(GetVarIndex("SessionNum")));
            benchmark::DoNotOptimize(GetVarInt(GetVarIndex("PlayerCarMyIncidentCount")));
            benchmark::DoNotOptimize(GetVarInt(GetVarIndex("CamCarIdx")));
            benchmark::DoNotOptimize(GetVarInt(GetVarIndex("Lap")));
            benchmark::DoNotOptimize(GetVarFloat(GetVarIndex("LapLastLapTime")));
            benchmark::DoNotOptimize(GetVarFloat(GetVarIndex("Speed")));
            benchmark::DoNotOptimize(GetVarFloat(GetVarIndex("YawNorth")));
        }
    }
    SetTelemetryPlatform(DefaultTelemetryPlatform());
}
BENCHMARK(BM_WorkerPass)->Arg(0)->Arg(1)->ArgName("with_reads")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
