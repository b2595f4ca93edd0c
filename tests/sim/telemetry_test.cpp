// The telemetry client over hand-built maps in memory, with a scripted clock.
#include "sim/telemetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/session_info.h"
#include "tools/sim_standin/map_writer.h"

namespace {

constexpr std::time_t kStart = 1700000000;

class TelemetryTest : public ::testing::Test {
protected:
    void SetUp() override { Use(SmallMapLayout()); }
    void TearDown() override { SetTelemetryPlatform(DefaultTelemetryPlatform()); }

    void Use(const MapLayout& layout) {
        map = std::make_unique<MapWriter>(layout);
        Install();
    }
    // Points the client at the writer's memory with the test's clock and wait hook.
    void Install() {
        TelemetryPlatform p = MemoryTelemetryPlatform(
            map->Data(), map->Size(), [this] { return now; },
            [this](std::uint32_t ms) {
                waits.push_back(ms);
                if (onWait) onWait();
            });
        p.copyMemory = [this](void* d, const unsigned char* s, std::size_t n) {
            std::memcpy(d, s, n);
            if (onCopy) onCopy();
        };
        SetTelemetryPlatform(p);
    }
    // Brings the client to "connected" with the row of the given tick taken: the first call adopts
    // the tick, the next allocates the row, the third copies.
    void Connect() {
        map->SetStatus(true);
        map->PublishRow();
        ASSERT_FALSE(WaitForData(32));
        map->PublishRow();
        ASSERT_FALSE(WaitForData(32));
        map->PublishRow();
        ASSERT_TRUE(WaitForData(32));
        ASSERT_TRUE(IsConnected());
    }
    // The simulator restarted: every buffer's tick starts again from 1.
    void RestartTicks() {
        for (int slot = 0; slot < map->Layout().bufferCount; ++slot) map->SetSlotTick(slot, 0);
        map->SetNextTick(1);
    }
    std::int32_t Int(const char* name) { return GetVarInt(GetVarIndex(name)); }
    float Float(const char* name) { return GetVarFloat(GetVarIndex(name)); }

    std::unique_ptr<MapWriter> map;
    std::time_t now = kStart;
    std::vector<std::uint32_t> waits;
    std::function<void()> onWait;
    std::function<void()> onCopy;
};

TEST_F(TelemetryTest, FirstConnectionTakesTheThirdRowAndReadsItsValues) {
    map->SetStatus(true);
    map->SetInt("Lap", 1);
    map->PublishRow();
    EXPECT_FALSE(WaitForData(32));  // adopts the tick
    EXPECT_FALSE(IsConnected());
    map->SetInt("Lap", 2);
    map->PublishRow();
    EXPECT_FALSE(WaitForData(32));  // marks the row taken, allocates the private row
    EXPECT_TRUE(IsConnected());
    map->SetInt("Lap", 3);
    map->SetFloat("Speed", 41.25);
    map->PublishRow();
    EXPECT_TRUE(WaitForData(32));
    EXPECT_EQ(Int("Lap"), 3);
    EXPECT_FLOAT_EQ(Float("Speed"), 41.25f);
    // Nothing new: the event is waited on once more before giving up.
    waits.clear();
    EXPECT_FALSE(WaitForData(32));
    EXPECT_EQ(waits, std::vector<std::uint32_t>{32});
    EXPECT_TRUE(IsConnected());  // a pass without a new row keeps the row while connected
}

TEST_F(TelemetryTest, RowPublishedDuringTheWaitIsTaken) {
    Connect();
    map->SetInt("Lap", 7);
    onWait = [this] { map->PublishRow(); };
    EXPECT_TRUE(WaitForData(32));
    EXPECT_EQ(Int("Lap"), 7);
}

TEST_F(TelemetryTest, NewestSlotIsChosen) {
    struct Case {
        std::vector<std::int32_t> ticks;  // per slot (4 slots in the header)
        std::int32_t bufferCount;
        int expectedSlot;
    };
    const Case cases[] = {
        {{5, 7, 6, 0}, 3, 1},
        {{7, 7, 6, 0}, 3, 0},    // tie: the lower slot stays chosen
        {{6, 9, 9, 0}, 3, 1},
        {{3, 9, 9, 0}, 1, 0},    // only slot 0 in use
        {{3, 9, 9, 0}, 0, 0},    // a count of 0 also reads slot 0
        {{3, 4, 5, 99}, 3, 2},   // slot 3 exists in the header but is not in use
        {{3, 4, 5, 99}, 4, 3},
    };
    for (const Case& c : cases) {
        MapLayout layout = SmallMapLayout();
        layout.bufferCount = 4;
        Use(layout);
        map->SetStatus(true);
        map->PokeInt32(kHeaderBufferCount, c.bufferCount);
        for (int slot = 0; slot < 4; ++slot) {
            map->SetInt("Lap", 100 + slot);
            map->WriteRowToSlot(slot);
            map->SetSlotTick(slot, -50);
        }
        ASSERT_FALSE(FetchNewData(nullptr, 0));  // adopts -50
        for (int slot = 0; slot < 4; ++slot) {
            map->SetSlotTick(slot, c.ticks[static_cast<std::size_t>(slot)]);
        }
        std::vector<unsigned char> row(static_cast<std::size_t>(map->BufferLength()));
        ASSERT_TRUE(FetchNewData(row.data(), row.size()));
        std::int32_t lap = 0;
        std::memcpy(&lap, row.data() + map->Layout().variables[static_cast<std::size_t>(map->VarIndex("Lap"))].offset, 4);
        EXPECT_EQ(lap, 100 + c.expectedSlot) << "bufferCount " << c.bufferCount << ", ticks " << c.ticks[0] << ","
                                             << c.ticks[1] << "," << c.ticks[2] << "," << c.ticks[3];
    }
}

TEST_F(TelemetryTest, CopyIsRetriedOnceWhenTheTickMovesUnderIt) {
    Connect();
    const int slot = map->NextSlot();
    map->SetInt("Lap", 1);
    map->PublishRow();
    int copies = 0;
    onCopy = [&] {
        if (++copies == 1) {
            // The simulator rewrites the same buffer while the first copy runs.
            map->SetInt("Lap", 2);
            map->WriteRowToSlot(slot);
            map->SetSlotTick(slot, map->SlotTick(slot) + 10);
        }
    };
    std::vector<unsigned char> row(static_cast<std::size_t>(map->BufferLength()));
    EXPECT_TRUE(FetchNewData(row.data(), row.size()));
    EXPECT_EQ(copies, 2);
    std::int32_t lap = 0;
    std::memcpy(&lap, row.data() + map->Layout().variables[static_cast<std::size_t>(map->VarIndex("Lap"))].offset, 4);
    EXPECT_EQ(lap, 2);
}

TEST_F(TelemetryTest, RowChangingUnderBothCopiesIsNotTakenButTakenLater) {
    Connect();
    const int slot = map->NextSlot();
    map->PublishRow();
    onCopy = [&] { map->SetSlotTick(slot, map->SlotTick(slot) + 1); };
    std::vector<unsigned char> row(static_cast<std::size_t>(map->BufferLength()));
    EXPECT_FALSE(FetchNewData(row.data(), row.size()));
    onCopy = nullptr;
    EXPECT_TRUE(FetchNewData(row.data(), row.size()));  // lastTick did not move
}

TEST_F(TelemetryTest, TickGoingBackwardsIsAdoptedThenTheNextRowTaken) {
    Connect();
    RestartTicks();
    map->PublishRow();
    EXPECT_FALSE(WaitForData(32));
    EXPECT_TRUE(IsConnected());
    map->SetInt("Lap", 9);
    map->PublishRow();  // tick 6, in another slot
    EXPECT_TRUE(WaitForData(32));
    EXPECT_EQ(Int("Lap"), 9);
}

TEST_F(TelemetryTest, StatusClearedMeansNoDataAndResetsTheTick) {
    Connect();
    map->SetStatus(false);
    map->PublishRow();
    EXPECT_FALSE(FetchNewData(nullptr, 0));
    EXPECT_FALSE(IsConnected());
    EXPECT_EQ(GetVarIndex("Lap"), -1);
    EXPECT_EQ(GetSessionText(), nullptr);
    // Back, with ticks starting low as after a restart: the first fetch adopts, the next takes.
    map->SetStatus(true);
    RestartTicks();
    map->PublishRow();
    EXPECT_FALSE(FetchNewData(nullptr, 0));
    map->PublishRow();
    EXPECT_TRUE(FetchNewData(nullptr, 0));
}

TEST_F(TelemetryTest, ConnectionEndsThirtyWholeSecondsAfterTheLastNewRow) {
    map->SetInt("Lap", 4);
    Connect();
    now = kStart + 29;
    EXPECT_TRUE(IsConnected());
    EXPECT_EQ(Int("Lap"), 4);
    now = kStart + 30;
    EXPECT_FALSE(IsConnected());  // status bit still set
    EXPECT_EQ(Int("Lap"), 0);
    EXPECT_EQ(GetVarIndex("Lap"), -1);
    // A failed wait while not connected releases the row: connection needs a row again.
    EXPECT_FALSE(WaitForData(32));
    now = kStart;
    EXPECT_FALSE(IsConnected());
}

TEST_F(TelemetryTest, TypedReadsConvertByType) {
    MapLayout layout;
    layout.variables = {
        {"F399", kVarFloat}, {"Fm25", kVarFloat}, {"FNaN", kVarFloat}, {"FBig", kVarFloat},
        {"CFF", kVarChar},   {"B1", kVarBool},    {"Im7", kVarInt},    {"Bits", kVarBitField},
        {"D275", kVarDouble}, {"Dm1e12", kVarDouble}, {"D1e300", kVarDouble},
        {"Odd", 9},          {"Zero", kVarFloat, 0}, {"Arr", kVarInt, 4},
    };
    Use(layout);
    map->SetFloat("F399", 3.99);
    map->SetFloat("Fm25", -2.5);
    map->SetFloat("FNaN", std::nan(""));
    map->SetFloat("FBig", 3e9);
    map->SetInt("CFF", 0xFF);
    map->SetInt("B1", 1);
    map->SetInt("Im7", -7);
    std::uint32_t bits = 0x80000001u;
    map->SetBytes("Bits", &bits, 4);
    map->SetFloat("D275", 2.75);
    map->SetFloat("Dm1e12", -1e12);
    map->SetFloat("D1e300", 1e300);
    std::int32_t odd = 1234;
    map->SetBytes("Odd", &odd, 4);
    float zero = 5.5f;
    map->SetBytes("Zero", &zero, 4);
    map->SetInt("Arr", 11, 0);
    map->SetInt("Arr", 22, 1);
    Connect();

    struct Case {
        const char* name;
        std::int32_t asInt;
        float asFloat;
    };
    const Case cases[] = {
        {"F399", 3, 3.99f},
        {"Fm25", -2, -2.5f},
        {"FBig", 2147483647, 3e9f},
        {"CFF", -1, -1.0f},
        {"B1", 1, 1.0f},
        {"Im7", -7, -7.0f},
        {"Bits", static_cast<std::int32_t>(-2147483647), -2147483647.0f},
        {"D275", 2, 2.75f},
        {"Dm1e12", std::numeric_limits<std::int32_t>::min(), -1e12f},
        {"D1e300", 2147483647, std::numeric_limits<float>::infinity()},
        {"Odd", 0, 0.0f},
        {"Zero", 0, 0.0f},
        {"Arr", 11, 11.0f},
    };
    for (const Case& c : cases) {
        ASSERT_GE(GetVarIndex(c.name), 0) << c.name;
        EXPECT_EQ(Int(c.name), c.asInt) << c.name;
        EXPECT_EQ(Float(c.name), c.asFloat) << c.name;
    }
    EXPECT_EQ(Int("FNaN"), 0);
    EXPECT_TRUE(std::isnan(Float("FNaN")));
    EXPECT_EQ(GetVarInt(-1), 0);
    EXPECT_EQ(GetVarInt(static_cast<int>(layout.variables.size())), 0);
    EXPECT_EQ(GetVarFloat(-1), 0.0f);
}

// Real maps put variables at unaligned offsets; reads must be byte copies (UBSan checks).
TEST_F(TelemetryTest, RealisticMapReadsUnalignedVariables) {
    Use(RealisticMapLayout());
    ASSERT_NE(map->Layout().variables[static_cast<std::size_t>(map->VarIndex("Speed"))].offset % 4, 0);
    ASSERT_NE(map->Layout().variables[static_cast<std::size_t>(map->VarIndex("Lap"))].offset % 4, 0);
    map->SetInt("SessionUniqueID", 123456);
    map->SetInt("SessionNum", 2);
    map->SetInt("PlayerCarMyIncidentCount", 17);
    map->SetInt("CamCarIdx", 64);
    map->SetInt("Lap", 12);
    map->SetFloat("LapLastLapTime", 91.5);
    map->SetFloat("Speed", 67.25);
    map->SetFloat("YawNorth", -3.0);
    Connect();
    EXPECT_EQ(Int("SessionUniqueID"), 123456);
    EXPECT_EQ(Int("SessionNum"), 2);
    EXPECT_EQ(Int("PlayerCarMyIncidentCount"), 17);
    EXPECT_EQ(Int("CamCarIdx"), 64);
    EXPECT_EQ(Int("Lap"), 12);
    EXPECT_FLOAT_EQ(Float("LapLastLapTime"), 91.5f);
    EXPECT_FLOAT_EQ(Float("Speed"), 67.25f);
    EXPECT_FLOAT_EQ(Float("YawNorth"), -3.0f);
    EXPECT_EQ(GetVarIndex("YawNorth"), map->VarIndex("YawNorth"));
}

TEST_F(TelemetryTest, NamesAreComparedOverThirtyTwoBytes) {
    MapLayout layout;
    const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // fills the field, no terminator
    layout.variables = {{"Short", kVarInt}, {full, kVarInt}, {"Lap", kVarInt}};
    Use(layout);
    Connect();
    EXPECT_EQ(GetVarIndex("Short"), 0);
    EXPECT_EQ(GetVarIndex("Lap"), 2);
    EXPECT_EQ(GetVarIndex(full.c_str()), 1);
    EXPECT_EQ(GetVarIndex((full + "_and_more").c_str()), 1);
    EXPECT_EQ(GetVarIndex("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"), -1);  // a prefix is not the name
    EXPECT_EQ(GetVarIndex("Sho"), -1);
    EXPECT_EQ(GetVarIndex("Unknown"), -1);
    EXPECT_EQ(GetVarIndex(nullptr), -1);
}

TEST_F(TelemetryTest, RowSizeChangeReallocatesTheRow) {
    map->SetInt("Lap", 11);
    Connect();
    ASSERT_TRUE(map->ChangeBufferLength(map->BufferLength() * 2));
    // No row of the new size yet, for longer than one wait: still connected, the last row held.
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_FALSE(WaitForData(32));
        EXPECT_TRUE(IsConnected());
        EXPECT_EQ(Int("Lap"), 11);
    }
    now += kConnectionTimeoutSeconds - 1;
    EXPECT_FALSE(WaitForData(32));
    EXPECT_TRUE(IsConnected());
    // A row published after the new size was seen has that size: it is taken.
    map->SetInt("Lap", 12);
    map->PublishRow();
    EXPECT_TRUE(WaitForData(32));
    EXPECT_EQ(Int("Lap"), 12);
    // A row already buffered when the new size is first seen may have either size: it is passed
    // over (and the last row kept), the next one is taken.
    ASSERT_TRUE(map->ChangeBufferLength(16));  // ends where Lap (the fifth 4-byte variable) starts
    map->PublishRow();
    EXPECT_FALSE(WaitForData(32));
    EXPECT_EQ(Int("Lap"), 12);
    map->PublishRow();
    EXPECT_TRUE(WaitForData(32));
    EXPECT_EQ(Int("Lap"), 0);  // outside the shorter row
}

// The catch-up reader: after a late wake-up every row still in the buffers is taken, oldest first.
class CatchUpTest : public TelemetryTest {
protected:
    void PublishLaps(std::initializer_list<std::int32_t> laps) {
        for (std::int32_t lap : laps) {
            map->SetInt("Lap", lap);
            map->PublishRow();
        }
    }
    // Every row this wake-up yields: WaitForData's, then TakeNextRow's until it has no more.
    std::vector<std::int32_t> WakeUp() {
        std::vector<std::int32_t> laps;
        if (!WaitForData(32)) return laps;
        laps.push_back(Int("Lap"));
        while (TakeNextRow()) laps.push_back(Int("Lap"));
        return laps;
    }
};

TEST_F(CatchUpTest, RowsBufferedDuringALateWakeUpAreTakenInTickOrder) {
    Connect();
    TelemetryRowCounts before = GetTelemetryRowCounts();
    PublishLaps({10, 11});  // the third buffer holds a row already taken: it is written next
    EXPECT_EQ(WakeUp(), (std::vector<std::int32_t>{10, 11}));
    TelemetryRowCounts after = GetTelemetryRowCounts();
    EXPECT_EQ(after.rowsTaken - before.rowsTaken, 2);
    EXPECT_EQ(after.ticksSkipped, before.ticksSkipped);
    // Every buffer holds a row not taken yet: the oldest is the one the simulator writes next, so
    // it is never copied; it is counted as skipped and the others follow in order.
    before = after;
    PublishLaps({12, 13, 14});
    EXPECT_EQ(WakeUp(), (std::vector<std::int32_t>{13, 14}));
    after = GetTelemetryRowCounts();
    EXPECT_EQ(after.rowsTaken - before.rowsTaken, 2);
    EXPECT_EQ(after.ticksSkipped - before.ticksSkipped, 1);
    // Later than the buffers reach: the rows overwritten and the oldest left are counted.
    PublishLaps({20, 21, 22, 23, 24});
    EXPECT_EQ(WakeUp(), (std::vector<std::int32_t>{23, 24}));
    EXPECT_EQ(GetTelemetryRowCounts().ticksSkipped - after.ticksSkipped, 3);
    // One row at a time still takes each one.
    PublishLaps({30});
    EXPECT_EQ(WakeUp(), (std::vector<std::int32_t>{30}));
    EXPECT_FALSE(TakeNextRow());
}

// The simulator goes round the buffers while a row is copied: the row copied has become the
// oldest, the one written next, so the copy may be half rewritten although its tick did not move.
// It is given up (and counted), and the others follow in order from wherever they now are.
TEST_F(CatchUpTest, ARowOvertakenWhileCopiedGivesWayToTheNextInOrder) {
    Connect();
    PublishLaps({10, 11});
    int copies = 0;
    onCopy = [&] {
        if (++copies == 1) PublishLaps({12});  // into the third buffer: row 10's is now the oldest
    };
    const std::int64_t skippedBefore = GetTelemetryRowCounts().ticksSkipped;
    EXPECT_EQ(WakeUp(), (std::vector<std::int32_t>{11, 12}));
    EXPECT_EQ(GetTelemetryRowCounts().ticksSkipped - skippedBefore, 1);
    // Every buffer rewritten under each of the two attempts: nothing is taken or marked as
    // taken, and of the rows buffered afterwards all but the oldest are taken in order.
    PublishLaps({14});
    onCopy = [&] { PublishLaps({97, 98, 99}); };
    EXPECT_FALSE(TakeNextRow());
    onCopy = nullptr;
    std::vector<std::int32_t> rest;
    while (TakeNextRow()) rest.push_back(Int("Lap"));
    EXPECT_EQ(rest, (std::vector<std::int32_t>{98, 99}));
}

// The simulator restarts its tick counter while rows are buffered: the rows from before the
// restart are taken once each in order, none is taken again, and the new counter's rows follow.
TEST_F(CatchUpTest, ATickCounterResetNeverTakesARowTwice) {
    Connect();
    PublishLaps({10, 11});
    map->SetNextTick(1);  // the old ticks stay in the buffers not yet written again
    PublishLaps({100});
    std::vector<std::int32_t> taken = WakeUp();
    EXPECT_EQ(taken, (std::vector<std::int32_t>{10, 11}));
    // Until the counter passes the old rows the reader adopts it; then each row is taken.
    for (std::int32_t lap = 101; lap < 110; ++lap) {
        PublishLaps({lap});
        for (std::int32_t got : WakeUp()) taken.push_back(got);
    }
    ASSERT_GE(taken.size(), 3u);
    EXPECT_EQ(taken.back(), 109);
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_GT(taken[i], taken[i - 1]) << "row " << taken[i] << " after " << taken[i - 1];
    }
    // At most the buffers' worth of rows of the new counter is lost while it catches up.
    EXPECT_GE(taken.size(), 2u + 9u - static_cast<std::size_t>(map->Layout().bufferCount));
}

// The row size changes between rows still in the buffers: nothing says which size each has, so
// none of them is read; the first row published at the new size is, and whole.
TEST_F(CatchUpTest, ARowSizeChangeBetweenBufferedRowsReadsNoRowAtTheWrongSize) {
    Connect();
    const std::int32_t oldLength = map->BufferLength();
    // Between WaitForData and TakeNextRow: the second buffered row is left to WaitForData.
    PublishLaps({10, 11});
    ASSERT_TRUE(WaitForData(32));
    EXPECT_EQ(Int("Lap"), 10);
    ASSERT_TRUE(map->ChangeBufferLength(oldLength * 2));
    EXPECT_FALSE(TakeNextRow());
    // Before a wake-up: rows of both sizes are buffered.
    PublishLaps({12, 13});
    const TelemetryRowCounts before = GetTelemetryRowCounts();
    EXPECT_TRUE(WakeUp().empty());
    EXPECT_TRUE(IsConnected());
    EXPECT_EQ(GetTelemetryRowCounts().ticksSkipped - before.ticksSkipped, 3);  // 11, 12 and 13
    map->SetFloat("Speed", 12.5);
    PublishLaps({14, 15});
    EXPECT_EQ(WakeUp(), (std::vector<std::int32_t>{14, 15}));
    EXPECT_FLOAT_EQ(Float("Speed"), 12.5f);
}

// Tick counters are read whole: a reader racing the simulator's stores never sees a tick that
// was never written (bytes of two different ticks). Under ThreadSanitizer a counter read in
// pieces is a data race against the simulator's atomic stores.
TEST_F(CatchUpTest, TickCountersAreReadWholeWhileTheSimulatorStoresThem) {
    map->SetStatus(true);
    // Ticks whose four bytes are all equal: any mix of two of them is no such tick.
    auto tickOf = [](std::int32_t k) { return k * 0x01010101; };
    auto* slot0 = reinterpret_cast<std::atomic<std::int32_t>*>(map->Data() + kHeaderSlots + kSlotTick);
    for (int slot = 0; slot < map->Layout().bufferCount; ++slot) map->SetSlotTick(slot, tickOf(1));
    std::atomic<bool> stop{false};
    std::thread simulator([&] {
        std::int32_t k = 1;
        while (!stop.load(std::memory_order_relaxed)) {
            k = k % 127 + 1;
            slot0->store(tickOf(k), std::memory_order_relaxed);
        }
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        FetchNewData(nullptr, 0);
        const std::int32_t seen = GetTelemetryRowCounts().lastTick;
        if (seen % 0x01010101 != 0) ++torn;
    }
    stop = true;
    simulator.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(TelemetryTest, OpenReusesHandlesOfAPartlyFailedAttempt) {
    int mappings = 0, views = 0, events = 0, sleeps = 0;
    bool eventExists = false;
    static int token;
    TelemetryPlatform p = MemoryTelemetryPlatform(map->Data(), map->Size(), [this] { return now; }, nullptr);
    p.openMapping = [&]() -> void* { ++mappings; return &token; };
    p.mapView = [&](void*, std::size_t* size) -> const unsigned char* {
        ++views;
        *size = map->Size();
        return map->Data();
    };
    p.openEvent = [&]() -> void* { ++events; return eventExists ? &token : nullptr; };
    p.sleep = [&](std::uint32_t ms) { sleeps += static_cast<int>(ms); };
    SetTelemetryPlatform(p);
    EXPECT_FALSE(OpenTelemetryMap());
    EXPECT_FALSE(WaitForData(32));
    EXPECT_EQ(sleeps, 32);
    eventExists = true;
    EXPECT_TRUE(OpenTelemetryMap());
    EXPECT_EQ(mappings, 1);
    EXPECT_EQ(views, 1);
    EXPECT_EQ(events, 3);
    CloseTelemetryMap();
    EXPECT_TRUE(OpenTelemetryMap());
    EXPECT_EQ(mappings, 2);
}

TEST_F(TelemetryTest, SessionTextIsACopyTakenUnderTheVersionCheck) {
    map->SetSessionText("WeekendInfo:\n TrackDisplayName: First\n");
    Connect();
    const char* text = GetSessionText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "WeekendInfo:\n TrackDisplayName: First\n");
    // Rewritten during the first copy: the second copy is the new text.
    int copies = 0;
    onCopy = [&] {
        if (++copies == 1) map->SetSessionText("WeekendInfo:\n TrackDisplayName: Second\n");
    };
    text = GetSessionText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "WeekendInfo:\n TrackDisplayName: Second\n");
    // Rewritten during every copy: no text this time.
    onCopy = [&] { map->SetSessionText("WeekendInfo:\n TrackDisplayName: Churn\n"); };
    EXPECT_EQ(GetSessionText(), nullptr);
    SessionInfo info;
    EXPECT_FALSE(LoadSessionInfo(info));
}

TEST_F(TelemetryTest, LoadSessionInfoUsesTheSessionNumVariable) {
    map->SetSessionText(
        "WeekendInfo:\n TrackDisplayName: Test Ring\n"
        "SessionInfo:\n Sessions:\n - SessionNum: 0\n   SessionType: Practice\n - SessionNum: 1\n   SessionType: Race\n"
        "DriverInfo:\n DriverCarIdx: 1\n Drivers:\n - CarIdx: 1\n   UserName: Jo Smith\n   CarScreenName: Kart\n");
    map->SetInt("SessionNum", 1);
    Connect();
    SessionInfo info;
    ASSERT_TRUE(LoadSessionInfo(info));
    EXPECT_EQ(info.playerCarIdx, 1);
    EXPECT_STREQ(info.trackDisplayName, "Test Ring");
    EXPECT_STREQ(info.userName, "Jo Smith");
    EXPECT_STREQ(info.carScreenName, "Kart");
    EXPECT_STREQ(info.sessionType, "Race");
    char buffer[16];
    std::int32_t length = 0;
    EXPECT_TRUE(QuerySessionValue("DriverInfo:Drivers:CarIdx:{1}UserName:", buffer, &length));
    EXPECT_STREQ(buffer, "Jo Smith");
    now = kStart + 30;
    std::strcpy(buffer, "untouched");
    EXPECT_FALSE(QuerySessionValue("DriverInfo:DriverCarIdx:", buffer, &length));
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_FALSE(LoadSessionInfo(info));
}

// Maps whose header points outside the view: no data / not found, and (under AddressSanitizer)
// no read outside the writer's exactly-sized memory.
TEST_F(TelemetryTest, HeaderThatLiesAboutSizesGivesNoData) {
    struct Case {
        const char* what;
        std::size_t field;
        std::int64_t value;  // relative to the map size when `fromEnd`
        bool fromEnd;
    };
    const Case fetchCases[] = {
        {"buffer count past the view", kHeaderBufferCount, 100000000, false},
        {"negative buffer length", kHeaderBufferLength, -4, false},
        {"buffer length past the view", kHeaderBufferLength, 0, true},
        {"row offset past the view", kHeaderSlots + kSlotRowOffset, -8, true},
        {"negative row offset", kHeaderSlots + kSlotRowOffset, -100, false},
    };
    for (const Case& c : fetchCases) {
        Use(SmallMapLayout());
        map->SetStatus(true);
        map->PublishRow();
        ASSERT_FALSE(FetchNewData(nullptr, 0));
        for (int slot = 0; slot < 3; ++slot) map->SetSlotTick(slot, 0);
        const std::int64_t value = c.fromEnd ? static_cast<std::int64_t>(map->Size()) + c.value : c.value;
        map->PokeInt32(c.field, static_cast<std::int32_t>(value));
        map->SetSlotTick(0, 50);
        std::vector<unsigned char> row(map->Size() * 2);
        EXPECT_FALSE(FetchNewData(row.data(), row.size())) << c.what;
    }

    const Case readCases[] = {
        {"variable count past the view", kHeaderVarCount, 100000000, false},
        {"variable headers past the view", kHeaderVarHeadersOffset, -100, true},
        {"negative variable headers offset", kHeaderVarHeadersOffset, -1000, false},
        {"session text past the view", kHeaderSessionTextOffset, 1, true},
        {"negative session text offset", kHeaderSessionTextOffset, -1, false},
    };
    for (const Case& c : readCases) {
        Use(SmallMapLayout());
        map->SetSessionText("DriverInfo:\n DriverCarIdx: 0\n");
        map->SetInt("Lap", 3);
        Connect();
        const std::int64_t value = c.fromEnd ? static_cast<std::int64_t>(map->Size()) + c.value : c.value;
        map->PokeInt32(c.field, static_cast<std::int32_t>(value));
        GetVarIndex("NotThere");  // walks every header it may read
        if (c.field == kHeaderSessionTextOffset) {
            EXPECT_EQ(GetSessionText(), nullptr) << c.what;
        } else {
            EXPECT_EQ(GetVarIndex("Lap"), c.field == kHeaderVarCount ? 4 : -1) << c.what;
        }
    }
}

TEST_F(TelemetryTest, RowLengthLargerThanTheViewIsNeverAllocated) {
    Connect();
    map->PokeInt32(kHeaderBufferLength, 2147483647);
    map->PublishRow();
    EXPECT_FALSE(WaitForData(32));
    EXPECT_FALSE(IsConnected());  // no row is held for a map no row fits in
    map->PublishRow();
    EXPECT_FALSE(WaitForData(32));
    EXPECT_EQ(GetVarInt(GetVarIndex("Lap")), 0);
}

TEST_F(TelemetryTest, VariableOffsetOutsideTheRowReadsZero) {
    MapLayout layout = SmallMapLayout();
    layout.variables.push_back({"Far", kVarDouble, 1, 0});
    Use(layout);
    const std::size_t far = static_cast<std::size_t>(map->PeekInt32(kHeaderVarHeadersOffset)) +
                            kVarHeaderSize * (layout.variables.size() - 1);
    Connect();
    for (std::int32_t offset : {map->BufferLength() - 7, map->BufferLength(), -1, 2147483647}) {
        map->PokeInt32(far + kVarHeaderOffset, offset);
        EXPECT_EQ(GetVarInt(GetVarIndex("Far")), 0) << offset;
        EXPECT_EQ(GetVarFloat(GetVarIndex("Far")), 0.0f) << offset;
    }
}

TEST_F(TelemetryTest, SessionTextWithoutTerminatorStopsAtTheViewsEnd) {
    Connect();
    const std::size_t offset = static_cast<std::size_t>(map->SessionTextOffset());
    std::memset(map->Data() + offset, 'x', map->Size() - offset);
    const char* text = GetSessionText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), map->Size() - offset);
}

TEST_F(TelemetryTest, NotLinkedMeansNothing) {
    SetTelemetryPlatform(DefaultTelemetryPlatform());
    EXPECT_FALSE(IsConnected());
    EXPECT_EQ(GetVarIndex("Lap"), -1);
    EXPECT_EQ(GetVarInt(0), 0);
    EXPECT_EQ(GetSessionText(), nullptr);
    EXPECT_FALSE(FetchNewData(nullptr, 0));
    SessionInfo info;
    EXPECT_FALSE(LoadSessionInfo(info));
    EXPECT_EQ(info.playerCarIdx, -1);
}

// Closing while another thread uses the client: the view really goes away at each unmap (a heap
// copy freed), so any overlap would be a use after free under AddressSanitizer, or a race under
// ThreadSanitizer.
TEST_F(TelemetryTest, CloseNeverOverlapsAWorkerCall) {
    map->SetSessionText("DriverInfo:\n DriverCarIdx: 0\n");
    map->SetStatus(true);
    std::atomic<std::int32_t> tick{1};
    const MapWriter* source = map.get();
    TelemetryPlatform p = MemoryTelemetryPlatform(nullptr, 0, [] { return kStart; }, nullptr);
    p.mapView = [source, &tick](void*, std::size_t* size) -> const unsigned char* {
        unsigned char* copy = new unsigned char[source->Size()];
        std::memcpy(copy, source->Data(), source->Size());
        const std::int32_t t = tick.fetch_add(1);
        std::memcpy(copy + kHeaderSlots + kSlotTick, &t, 4);
        *size = source->Size();
        return copy;
    };
    p.unmapView = [](const unsigned char* view) { delete[] view; };
    SetTelemetryPlatform(p);
    std::atomic<bool> stop{false};
    std::atomic<int> rows{0};
    std::thread worker([&] {
        SessionInfo info;
        while (!stop) {
            if (WaitForData(0)) ++rows;
            GetVarFloat(GetVarIndex("Speed"));
            LoadSessionInfo(info);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        CloseTelemetryMap();
        std::this_thread::yield();
    }
    stop = true;
    worker.join();
    CloseTelemetryMap();
    SUCCEED() << rows.load() << " rows taken between closes";
}

}  // namespace
