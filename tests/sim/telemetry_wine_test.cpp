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

// Calls done() until it holds. Every done() below waits on the map's data event (WaitForData), so
// this does not spin; the deadline only bounds a hang, never how fast the machine must be.
bool WaitUntil(std::chrono::seconds hangGuard, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// The event an "until" command of the stand-in's scenario waits for: the scenario stays where it
// is (rows going on, or none) until the test has seen what it must there and opens the gate.
class Gate {
public:
    explicit Gate(const char* name)
        : handle_(CreateEventA(nullptr, TRUE, FALSE, (std::string("Local\\") + name).c_str())) {}
    ~Gate() {
        if (handle_) CloseHandle(handle_);
    }
    bool Made() const { return handle_ != nullptr; }
    void Open() { SetEvent(handle_); }

private:
    HANDLE handle_;
};

// The stand-in's process; ended if the test stops early, so that it does not wait on a gate.
struct StandInProcess {
    PROCESS_INFORMATION info = {};
    ~StandInProcess() {
        if (info.hProcess) {
            if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 1);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
    }
};

TEST(TelemetryWin32, ReadsTheStandInAcrossProcesses) {
    SetTelemetryPlatform(DefaultTelemetryPlatform());
    // Every check waits for the stand-in at a gate, so none depends on seeing something within
    // some seconds: a lap, a cleared status bit and a restart stay on the map until seen.
    Gate connected("kerbstone-wine-test-connected");
    Gate lap2("kerbstone-wine-test-lap-2");
    Gate disconnected("kerbstone-wine-test-disconnected");
    Gate reconnected("kerbstone-wine-test-reconnected");
    Gate lap3("kerbstone-wine-test-lap-3");
    ASSERT_TRUE(connected.Made() && lap2.Made() && disconnected.Made() && reconnected.Made() && lap3.Made());
    {
        std::ofstream("wine-session.yaml", std::ios::binary) << kSessionText;
        std::ofstream("wine.scenario", std::ios::binary)
            << "track rounded_rect 600 300 50\nplayer 2\nlayout realistic\nsession_text wine-session.yaml\n"
               "session 777 0\nlap_counter 1\n"
               "idle until kerbstone-wine-test-connected\n"
               "lap 3.0\n"
               "stall until kerbstone-wine-test-lap-2\n"           // the lap's last row stays the newest
               "status_off until kerbstone-wine-test-disconnected\n"
               "tick_back 1000\n"
               "idle until kerbstone-wine-test-reconnected\n"
               "lap 3.0\n"
               "stall until kerbstone-wine-test-lap-3\n";
    }
    DeleteFileA("wine-record.jsonl");
    // Made before the stand-in starts, so that its first row's signal reaches this test: the map
    // exists then. (The stand-in and the client open this same auto-reset event.)
    HANDLE firstRow = CreateEventA(nullptr, FALSE, FALSE, "Local\\IRSDKDataValidEvent");
    ASSERT_NE(firstRow, nullptr);
    std::string command = "\"" + WindowsPath(SIM_STANDIN_EXE) +
                          "\" wine.scenario --record wine-record.jsonl --linger 2 --quiet";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    StandInProcess standIn;
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                               &standIn.info))
        << GetLastError();
    const HANDLE started[] = {firstRow, standIn.info.hProcess};
    const DWORD first = WaitForMultipleObjects(2, started, FALSE, 120000);
    CloseHandle(firstRow);
    ASSERT_EQ(first, WAIT_OBJECT_0) << "the stand-in published no row (it ended, or hung)";

    // Connection, rows and variables (the car stands on the grid until the gate opens).
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(60), [] { return WaitForData(32) && IsConnected(); }));
    EXPECT_EQ(GetVarInt(GetVarIndex("SessionUniqueID")), 777);
    EXPECT_EQ(GetVarInt(GetVarIndex("CamCarIdx")), 2);
    SessionInfo info;
    ASSERT_TRUE(LoadSessionInfo(info));
    EXPECT_EQ(info.playerCarIdx, 2);
    EXPECT_STREQ(info.trackDisplayName, "Wine Ring");
    connected.Open();
    // The lap is driven: Lap rises to 2 with its lap time, the car moves (its last row, at speed,
    // stays the newest until the gate opens).
    float maxSpeed = 0.0f;
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(60), [&] {
        if (WaitForData(32)) maxSpeed = std::max(maxSpeed, GetVarFloat(GetVarIndex("Speed")));
        return GetVarInt(GetVarIndex("Lap")) == 2;
    }));
    EXPECT_FLOAT_EQ(GetVarFloat(GetVarIndex("LapLastLapTime")), 3.0f);
    EXPECT_GT(maxSpeed, 100.0f);
    lap2.Open();
    // The stand-in stops (status bit cleared) ...
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(60), [] { return !WaitForData(32) && !IsConnected(); }));
    disconnected.Open();
    // ... and comes back with lower ticks: the client takes its rows again.
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(60), [] { return WaitForData(32) && IsConnected(); }));
    EXPECT_EQ(GetVarInt(GetVarIndex("SessionUniqueID")), 777);
    reconnected.Open();
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(60), [] { return WaitForData(32) && GetVarInt(GetVarIndex("Lap")) == 3; }));
    lap3.Open();
    // The end: status cleared, then the process exits.
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(60), [] { return !WaitForData(32) && !IsConnected(); }));
    ASSERT_EQ(WaitForSingleObject(standIn.info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(standIn.info.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseTelemetryMap();

    std::ifstream record("wine-record.jsonl");
    std::stringstream lines;
    lines << record.rdbuf();
    const std::string played = lines.str();
    EXPECT_NE(played.find("{\"event\":\"lap\",\"lap\":1,\"lapTime\":3.000,\"incidents\":0,\"sessionUniqueId\":777"),
              std::string::npos)
        << played;
    EXPECT_NE(played.find("{\"event\":\"lap\",\"lap\":2,\"lapTime\":3.000"), std::string::npos) << played;
    EXPECT_NE(played.find("{\"event\":\"status_off\",\"until\":\"kerbstone-wine-test-disconnected\"}"),
              std::string::npos)
        << played;
}

}  // namespace
