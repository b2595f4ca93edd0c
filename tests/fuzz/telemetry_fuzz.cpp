// The telemetry client over a map view whose header may lie (counts, offsets, row size, buffer
// count, ticks), with the simulator changing the view between calls and in the middle of copies.
//
// Input: a 16-bit little-endian view size, that many view bytes (zero-padded when the input is
// shorter), then a script. Every platform call (each wait, sleep, clock read, and the middle of
// every copy out of the view) runs the script's next step, which may rewrite the view.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/session_info.h"
#include "sim/telemetry.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct Simulator {
    std::vector<unsigned char> view;
    const std::uint8_t* script = nullptr;
    std::size_t scriptLeft = 0;
    std::time_t clock = 1000;

    unsigned Take() {
        if (scriptLeft == 0) return 0;
        --scriptLeft;
        return *script++;
    }
    std::int32_t TakeInt32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Take()) << (8 * i);
        std::int32_t result;
        std::memcpy(&result, &v, 4);
        return result;
    }
    std::size_t TakeOffset() {
        const std::size_t at = Take() | (Take() << 8);
        return view.empty() ? 0 : at % view.size();
    }
    void Poke(std::size_t at, std::int32_t value) {
        if (at + 4 <= view.size()) std::memcpy(view.data() + at, &value, 4);
    }
    std::int32_t Peek(std::size_t at) const {
        std::int32_t v = 0;
        if (at + 4 <= view.size()) std::memcpy(&v, view.data() + at, 4);
        return v;
    }

    // One step of the simulator's script.
    void Step() {
        const unsigned op = Take();
        switch (op % 8) {
        case 0: break;
        case 1: Poke((Take() % 16) * 4, TakeInt32()); break;  // any header field or slot 0
        case 2: Poke(TakeOffset(), TakeInt32()); break;
        case 3: {  // publish: the slot's tick moves on
            const std::size_t slot = kHeaderSlots + (Take() % 4) * kSlotSize + kSlotTick;
            Poke(slot, static_cast<std::int32_t>(static_cast<std::uint32_t>(Peek(slot)) + 1 + (op >> 3)));
            break;
        }
        case 4: Poke(kHeaderStatus, Peek(kHeaderStatus) ^ 1); break;
        case 5:
            Poke(kHeaderSessionTextVersion,
                 static_cast<std::int32_t>(static_cast<std::uint32_t>(Peek(kHeaderSessionTextVersion)) + 1));
            break;
        case 6: {
            const std::size_t at = TakeOffset();
            if (at < view.size()) view[at] = static_cast<unsigned char>(Take());
            break;
        }
        default: clock += static_cast<std::time_t>(op >> 3); break;
        }
    }
};

Simulator sim;

TelemetryPlatform ScriptedPlatform() {
    TelemetryPlatform p = MemoryTelemetryPlatform(
        sim.view.data(), sim.view.size(),
        [] {
            sim.Step();
            return sim.clock;
        },
        [](std::uint32_t) { sim.Step(); });
    p.copyMemory = [](void* destination, const unsigned char* source, std::size_t n) {
        const unsigned char* begin = sim.view.data();
        FUZZ_CHECK(source >= begin && n <= sim.view.size() && source - begin <= static_cast<std::ptrdiff_t>(sim.view.size() - n));
        const std::size_t half = n / 2;
        std::memcpy(destination, source, half);
        sim.Step();
        std::memcpy(static_cast<unsigned char*>(destination) + half, source + half, n - half);
    };
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t viewSize = data[0] | (data[1] << 8);
    const std::size_t given = std::min(viewSize, size - 2);
    sim.view.assign(viewSize, 0);
    if (given > 0) std::memcpy(sim.view.data(), data + 2, given);
    sim.script = data + 2 + given;
    sim.scriptLeft = size - 2 - given;
    sim.clock = 1000;

    SetTelemetryPlatform(ScriptedPlatform());
    OpenTelemetryMap();
    static const char* const kNames[] = {"SessionNum", "Lap", "Speed", "LapLastLapTime", "PlayerCarMyIncidentCount"};
    for (int round = 0; round < 4; ++round) {
        WaitForData(16);
        IsConnected();
        for (const char* name : kNames) {
            const int index = GetVarIndex(name);
            FUZZ_CHECK(index >= -1);
            GetVarInt(index);
            GetVarFloat(index);
        }
        GetVarInt(round * 3);
        GetVarFloat(round * 5 + 1);
        if (const char* text = GetSessionText()) {
            FUZZ_CHECK(std::strlen(text) <= sim.view.size());
        }
        SessionInfo info;
        LoadSessionInfo(info);
        unsigned char row[64];
        FetchNewData(row, sizeof row);
        FetchNewData(nullptr, 0);
    }
    SetTelemetryPlatform(DefaultTelemetryPlatform());
    return 0;
}
