// The telemetry client on Windows (under Wine): the real named mapping and event, first written in
// this process by the map writer, then by the simulator stand-in in a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/session_info.h"
#include "sim/telemetry.h"
#include "tools/sim_standin/map_writer.h"

namespace {

const char* const kSessionText =
    "WeekendInfo:\n TrackDisplayName: Wine Ring\n TrackLength: 1.71 km\n"
    "SessionInfo:\n Sessions:\n - SessionNum: 0\n   SessionType: Practice\n"
    "DriverInfo:\n DriverCarIdx: 2\n Drivers:\n - CarIdx: 2\n   UserName: Kerb Tester\n";

struct SimulatorMap {
    explicit SimulatorMap(const MapLayout& layout) {
        size = MapRequiredSize(layout);
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                     "Local\\IRSDKMemMapFileName");
        view = mapping ? static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size)) : nullptr;
        event = CreateEventA(nullptr, FALSE, FALSE, "Local\\IRSDKDataValidEvent");
        if (view) writer = new MapWriter(layout, view, size);
    }
    ~SimulatorMap() {
        delete writer;
        if (view) UnmapViewOfFile(view);
        if (event) CloseHandle(event);
        if (mapping) CloseHandle(mapping);
    }
    void Publish() {
        writer->PublishRow();
        SetEvent(event);
    }
    std::size_t size = 0;
    HANDLE mapping = nullptr;
    HANDLE event = nullptr;
    unsigned char* view = nullptr;
    MapWriter* writer = nullptr;
};

TEST(TelemetryWin32, NoSimulatorMeansNoMap) {
    SetTelemetryPlatform(DefaultTelemetryPlatform());
    EXPECT_FALSE(OpenTelemetryMap());
    // The performance counter, not GetTickCount: Wine's tick count is refreshed by a thread that
    // a busy machine can delay, so it can show less time than was slept.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForData(32));  // sleeps its time-out
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
    EXPECT_FALSE(IsConnected());
    EXPECT_EQ(GetSessionText(), nullptr);
}

TEST(TelemetryWin32, ReadsTheNamedMapWrittenInThisProcess) {
    SetTelemetryPlatform(DefaultTelemetryPlatform());
    SimulatorMap sim(RealisticMapLayout());
    ASSERT_NE(sim.writer, nullptr);
    MapWriter& map = *sim.writer;
    map.SetSessionText(kSessionText);
    map.SetStatus(true);
    map.SetInt("SessionUniqueID", 4711);
    map.SetInt("Lap", 3);
    map.SetFloat("Speed", 55.5);
    ASSERT_TRUE(OpenTelemetryMap());
    int taken = 0;
    for (int i = 0; i < 3; ++i) {
        sim.Publish();
        taken += WaitForData(32) ? 1 : 0;
    }
    EXPECT_EQ(taken, 1);  // the first connection: adopt, allocate, then take
    ASSERT_TRUE(IsConnected());
    EXPECT_EQ(GetVarInt(GetVarIndex("SessionUniqueID")), 4711);
    EXPECT_EQ(GetVarInt(GetVarIndex("Lap")), 3);
    EXPECT_FLOAT_EQ(GetVarFloat(GetVarIndex("Speed")), 55.5f);
    SessionInfo info;
    ASSERT_TRUE(LoadSessionInfo(info));
    EXPECT_STREQ(info.trackDisplayName, "Wine Ring");
    EXPECT_STREQ(info.userName, "Kerb Tester");
    EXPECT_STREQ(info.sessionType, "Practice");

    // A text filling the whole rest of the view without a terminator: the copy stops at the end
    // of what VirtualQuery reported, no further.
    const std::size_t textOffset = static_cast<std::size_t>(map.SessionTextOffset());
    std::memset(sim.view + textOffset, 'y', sim.size - textOffset);
    const char* text = GetSessionText();
    ASSERT_NE(text, nullptr);
    EXPECT_GE(std::strlen(text), sim.size - textOffset);

    // Stopped: status bit cleared.
    map.SetStatus(false);
    EXPECT_FALSE(WaitForData(32));
    EXPECT_FALSE(IsConnected());
    CloseTelemetryMap();
}

std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;  // Wine's drive for the Unix root
    for (char& c : path) if (c == '/') c = '\\';
    return path;
}

bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
    }
    return true;
}

TEST(TelemetryWin32, ReadsTheStandInAcrossProcesses) {
    SetTelemetryPlatform(DefaultTelemetryPlatform());
    {
        std::ofstream("wine-session.yaml", std::ios::binary) << kSessionText;
        std::ofstream("wine.scenario", std::ios::binary)
            << "track rounded_rect 600 300 50\nplayer 2\nlayout realistic\nsession_text wine-session.yaml\n"
               "session 777 0\nlap_counter 1\nidle 2\nlap 3.0\nidle 1\nstatus_off 3\ntick_back 1000\n"
               "lap 3.0\nidle 1\n";
    }
    DeleteFileA("wine-ready");
    DeleteFileA("wine-record.jsonl");
    std::string command = "\"" + WindowsPath(SIM_STANDIN_EXE) +
                          "\" wine.scenario --record wine-record.jsonl --ready wine-ready --linger 2 --quiet";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    ASSERT_TRUE(WaitUntil(60000, [] {
        Sleep(20);
        return GetFileAttributesA("wine-ready") != INVALID_FILE_ATTRIBUTES;
    }));

    // Connection, rows and variables.
    ASSERT_TRUE(WaitUntil(30000, [] { return WaitForData(32) && IsConnected(); }));
    EXPECT_EQ(GetVarInt(GetVarIndex("SessionUniqueID")), 777);
    EXPECT_EQ(GetVarInt(GetVarIndex("CamCarIdx")), 2);
    SessionInfo info;
    ASSERT_TRUE(LoadSessionInfo(info));
    EXPECT_EQ(info.playerCarIdx, 2);
    EXPECT_STREQ(info.trackDisplayName, "Wine Ring");
    // The lap is driven: Lap rises to 2 with its lap time, the car moves.
    float maxSpeed = 0.0f;
    ASSERT_TRUE(WaitUntil(30000, [&] {
        if (WaitForData(32)) maxSpeed = std::max(maxSpeed, GetVarFloat(GetVarIndex("Speed")));
        return GetVarInt(GetVarIndex("Lap")) == 2;
    }));
    EXPECT_FLOAT_EQ(GetVarFloat(GetVarIndex("LapLastLapTime")), 3.0f);
    EXPECT_GT(maxSpeed, 100.0f);
    // The stand-in stops (status bit cleared) ...
    ASSERT_TRUE(WaitUntil(30000, [] { return !WaitForData(32) && !IsConnected(); }));
    // ... and comes back with lower ticks: the client takes its rows again.
    ASSERT_TRUE(WaitUntil(30000, [] { return WaitForData(32) && GetVarInt(GetVarIndex("Lap")) == 3; }));
    EXPECT_EQ(GetVarInt(GetVarIndex("SessionUniqueID")), 777);
    // The end: status cleared, then the process exits.
    ASSERT_TRUE(WaitUntil(30000, [] { return !WaitForData(32) && !IsConnected(); }));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(pi.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseTelemetryMap();

    std::ifstream record("wine-record.jsonl");
    std::stringstream lines;
    lines << record.rdbuf();
    const std::string played = lines.str();
    EXPECT_NE(played.find("{\"event\":\"lap\",\"lap\":1,\"lapTime\":3.000,\"incidents\":0,\"sessionUniqueId\":777"),
              std::string::npos)
        << played;
    EXPECT_NE(played.find("{\"event\":\"lap\",\"lap\":2,\"lapTime\":3.000"), std::string::npos) << played;
    EXPECT_NE(played.find("{\"event\":\"status_off\",\"seconds\":3.000}"), std::string::npos) << played;
}

}  // namespace
