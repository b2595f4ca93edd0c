// Random and mutated maps and session texts: whatever the bytes, the client and the queries stay
// inside their buffers (checked by AddressSanitizer) and give answers that point into the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/session_info.h"
#include "sim/telemetry.h"
#include "tools/sim_standin/map_writer.h"

namespace {

// Half the draws come from a table of edge values, including offsets just around the map's size
// and the int32 extremes. Corrupted offsets and counts therefore land on the buffer's ends far
// more often than plain random numbers would. The other half are raw 32-bit draws cast to int32.
std::int32_t Pick(std::mt19937& rng, std::int32_t size) {
    const std::int32_t edges[] = {0, 1, -1, 2, 3, 4, 144, size - 1, size, size + 1, size - 4, size / 2,
                                  2147483647, -2147483647 - 1, 1 << 30, -(1 << 30)};
    if (rng() % 2 == 0) return edges[rng() % (sizeof edges / sizeof edges[0])];
    return static_cast<std::int32_t>(rng());
}

// Nothing is checked inside the loop: a round passes when no call crashes or trips the sanitizer
// on the mutated map.
TEST(Robustness, MutatedMapsNeverReadOutsideTheView) {
    // The fixed seed makes every run apply the same mutations, so a failure reproduces.
    std::mt19937 rng(20261212);
    const char* names[] = {"SessionUniqueID", "SessionNum", "Lap", "LapLastLapTime", "Speed", "YawNorth", "Nope", ""};
    for (int round = 0; round < 60; ++round) {
        MapWriter map(SmallMapLayout());
        map.SetSessionText("DriverInfo:\n DriverCarIdx: 0\nSessionInfo:\n Sessions:\n - SessionNum: 0\n   SessionType: Race\n");
        map.SetStatus(true);
        std::time_t now = 1000;
        // The clock lambda holds now by reference, and now stays at 1000 for the whole test.
        SetTelemetryPlatform(MemoryTelemetryPlatform(map.Data(), map.Size(), [&] { return now; }, nullptr));
        const std::int32_t size = static_cast<std::int32_t>(map.Size());
        for (int step = 0; step < 10; ++step) {
            map.PublishRow();
            // Mutate a header field, a slot, a variable header field or random bytes.
            switch (rng() % 4) {
            // Header words: one of the first 12 int32 fields, at byte offsets 0 to 44.
            case 0: map.PokeInt32((rng() % 12) * 4, Pick(rng, size)); break;
            // One of the first two int32 fields of one of the first four slots after the header.
            case 1: map.PokeInt32(kHeaderSlots + (rng() % 4) * kSlotSize + (rng() % 2) * 4, Pick(rng, size)); break;
            case 2: {
                // The variable headers' offset is read from the map as it is now, possibly already
                // corrupted. A negative value is clamped to 0 so the size_t conversion cannot wrap
                // to a huge offset.
                const std::size_t headers = static_cast<std::size_t>(std::max(0, map.PeekInt32(kHeaderVarHeadersOffset)));
                map.PokeInt32(headers + (rng() % 8) * kVarHeaderSize + (rng() % 3) * 4, Pick(rng, size));
                break;
            }
            default: map.Data()[rng() % map.Size()] = static_cast<unsigned char>(rng()); break;
            }
            // The status word is set back to 1 after each mutation, so a mutation that cleared it
            // still leaves the client reading the damaged layout.
            map.PokeInt32(kHeaderStatus, 1);
            WaitForData(0);
            // "Nope" and the empty name ask for names absent from the map, and the indexes they
            // return are still passed to the getters.
            for (const char* name : names) {
                const int index = GetVarIndex(name);
                GetVarInt(index);
                GetVarFloat(index);
            }
            // An index from 0 to 15 that did not come from GetVarIndex.
            GetVarInt(static_cast<int>(rng() % 16));
            SessionInfo info;
            LoadSessionInfo(info);
            std::vector<unsigned char> row(static_cast<std::size_t>(rng() % 64));
            // Row sizes run from 0 to 63 bytes; an empty vector passes nullptr with size 0.
            FetchNewData(row.empty() ? nullptr : row.data(), row.size());
        }
    }
    SetTelemetryPlatform(DefaultTelemetryPlatform());
    // The same client still reads a sound map afterwards.
    MapWriter sound(SmallMapLayout());
    sound.SetStatus(true);
    sound.SetInt("Lap", 5);
    // The client's state after the fuzzing rounds carries over, so this checks that values read
    // afterwards come from the new map.
    SetTelemetryPlatform(MemoryTelemetryPlatform(sound.Data(), sound.Size(), [] { return 1000; }, nullptr));
    for (int i = 0; i < 3; ++i) {
        sound.PublishRow();
        WaitForData(0);
    }
    EXPECT_EQ(GetVarInt(GetVarIndex("Lap")), 5);
    SetTelemetryPlatform(DefaultTelemetryPlatform());
}

// Reads a fixture whole in binary mode, so CRLF line ends stay; a missing file yields an empty
// string.
std::string Fixture(const char* name) {
    std::ifstream in(std::string(KERBSTONE_SIM_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Robustness, MutatedSessionTextsGiveValuesInsideTheText) {
    std::mt19937 rng(7);
    const std::string seeds[] = {Fixture("daytona-oval-race-crlf.yaml"), Fixture("donington-offline-test.yaml"),
                                 Fixture("monza-live-2024-empty-config.yaml")};
    const char* paths[] = {"DriverInfo:DriverCarIdx:", "WeekendInfo:TrackDisplayName:", "DriverInfo:Drivers:CarIdx:{2}UserName:",
                           "WeekendInfo:TrackLength:", "DriverInfo:Drivers:CarIdx:{", "{", ":", "{}", "A:{x}:{y}"};
    // These characters matter to the session syntax: blank, dash, colon, CR, LF, braces and tab,
    // plus two letters and a digit. The sizeof minus 1 keeps the terminating NUL out of the draws.
    const char alphabet[] = " -:\r\n{}aZ0\t";
    for (int round = 0; round < 300; ++round) {
        std::string text = seeds[rng() % 3];
        const int edits = 1 + static_cast<int>(rng() % 40);
        // The loop stops on an empty text because rng() % text.size() would then divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            // std::string clamps an erase count that runs past the end, so this can empty the
            // text.
            case 1: text.erase(at, rng() % 64); break;
            // Inserts a run of up to 299 copies of one character, long enough to exceed fixed-size
            // fields.
            default: text.insert(at, std::string(rng() % 300, alphabet[rng() % (sizeof alphabet - 1)])); break;
            }
        }
        if (round % 10 == 0) text.resize(rng() % (text.size() + 1));  // cut anywhere, even mid-line
        // An exactly-sized heap copy, so that a read past the terminator is caught.
        std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        std::memcpy(exact.get(), text.c_str(), text.size() + 1);
        for (const char* path : paths) {
            const char* value = nullptr;
            std::int32_t length = 0;
            // Only found values are checked. A value must start inside the copy and end no later
            // than the terminator, which itself is excluded.
            if (FindSessionValue(exact.get(), path, &value, &length)) {
                ASSERT_GE(value, exact.get());
                ASSERT_GE(length, 0);
                ASSERT_LE(value + length, exact.get() + text.size());
            }
        }
        SessionInfo info;
        // Session numbers run from 0 to 2; after mutation, some may match no entry.
        LoadSessionInfoFromText(exact.get(), static_cast<std::int32_t>(rng() % 3), info);
        // Each string field must still end with a NUL inside its own array.
        ASSERT_LT(std::strlen(info.trackDisplayName), sizeof info.trackDisplayName);
        ASSERT_LT(std::strlen(info.sessionType), sizeof info.sessionType);
        ASSERT_LT(std::strlen(info.eventType), sizeof info.eventType);
    }
}

}  // namespace
