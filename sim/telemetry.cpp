// The telemetry client's rules over a byte view; the platform functions supply the view, the
// event, sleeping and the clock (telemetry_win32.cpp on Windows, memory views in tests).
#include "sim/telemetry.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/saturating_cast.h"

namespace {

// Keeps the reads of a tick or version on their side of a row or text copy. Under
// ThreadSanitizer, which does not model fences, a compiler barrier stands in for it.
inline void ReadFence() {
#if defined(__SANITIZE_THREAD__)
    std::atomic_signal_fence(std::memory_order_acquire);
#else
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
}

// How often a session text that keeps changing under the copy is copied again before giving up
// for this call (the worker asks again on its next pass).
constexpr int kSessionTextAttempts = 4;

struct TelemetryClient {
    TelemetryPlatform platform = DefaultTelemetryPlatform();
    void* mappingHandle = nullptr;
    const unsigned char* view = nullptr;
    std::size_t viewSize = 0;
    void* dataEvent = nullptr;
    bool linked = false;
    std::int32_t lastTick = kNoTick;
    std::time_t lastDataTime = 0;
    std::unique_ptr<unsigned char[]> row;
    std::int32_t rowLength = 0;
    // A row length the header shows and `row` does not have yet: the rows buffered when it was
    // first seen have been passed over, and the next row taken gets a new private row. 0: none.
    std::int32_t pendingLength = 0;
    std::int64_t rowsTaken = 0;     // rows copied into a caller's or the private row
    std::int64_t ticksSkipped = 0;  // ticks between rows taken that were never read
    std::vector<char> sessionText;
    std::recursive_mutex lock;
};

// Never destroyed: the detached worker may still call in while static objects are torn down.
TelemetryClient& Client() {
    static TelemetryClient* client = new TelemetryClient;
    return *client;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// The simulator writes the map while we read it. A tick counter read as four separate bytes can
// come out half old, half new (a tick that was never published, taken as far newer than the real
// one), so every field at a 4-byte boundary of the view (the header, the slots, and every field of
// an honest map) is read with one aligned 32-bit atomic load: it sees the whole old or the whole
// new value. Fields that a lying header puts off that boundary cannot be loaded that way; they are
// assembled from bytes, each read exactly once through a volatile access.
static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) &&
                  alignof(std::atomic<std::int32_t>) == alignof(std::int32_t),
              "a 32-bit atomic must overlay a 32-bit field of the map");
bool ReadInt32(const TelemetryClient& c, std::size_t offset, std::int32_t* value) {
    if (c.view == nullptr || offset > c.viewSize || c.viewSize - offset < 4) {
        return false;
    }
    const unsigned char* at = c.view + offset;
    if (reinterpret_cast<std::uintptr_t>(at) % alignof(std::int32_t) == 0) {
        *value = reinterpret_cast<const std::atomic<std::int32_t>*>(at)->load(std::memory_order_relaxed);
        return true;
    }
    const volatile unsigned char* p = at;
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    std::int32_t result;
    std::memcpy(&result, &v, sizeof result);
    *value = result;
    return true;
}

// True when [offset, offset + length) lies inside the view.
bool InView(const TelemetryClient& c, std::int64_t offset, std::int64_t length) {
    return offset >= 0 && length >= 0 && static_cast<std::uint64_t>(offset) <= c.viewSize &&
           static_cast<std::uint64_t>(length) <= c.viewSize - static_cast<std::uint64_t>(offset);
}

void CopyOut(const TelemetryClient& c, void* destination, const unsigned char* source, std::size_t n) {
    if (c.platform.copyMemory) {
        c.platform.copyMemory(destination, source, n);
    } else if (n > 0) {
        std::memcpy(destination, source, n);
    }
}

bool StatusRunning(const TelemetryClient& c) {
    std::int32_t status = 0;
    return ReadInt32(c, kHeaderStatus, &status) && (status & 1) != 0;
}

bool OpenLocked(TelemetryClient& c) {
    if (c.mappingHandle == nullptr) {
        c.mappingHandle = c.platform.openMapping();
        if (c.mappingHandle == nullptr) {
            c.linked = false;
            return false;
        }
        c.lastTick = kNoTick;
    }
    if (c.view == nullptr) {
        std::size_t size = 0;
        c.view = c.platform.mapView(c.mappingHandle, &size);
        if (c.view == nullptr) {
            c.linked = false;
            return false;
        }
        c.viewSize = size;
        c.lastTick = kNoTick;
    }
    if (c.dataEvent == nullptr) {
        c.dataEvent = c.platform.openEvent();
        if (c.dataEvent == nullptr) {
            c.linked = false;
            return false;
        }
        c.lastTick = kNoTick;
    }
    c.linked = true;
    return true;
}

bool IsConnectedLocked(TelemetryClient& c) {
    if (c.row == nullptr || !c.linked || !StatusRunning(c)) {
        return false;
    }
    double elapsed = std::difftime(c.platform.now(), c.lastDataTime);
    return static_cast<long long>(elapsed) < kConnectionTimeoutSeconds;
}

// Which buffered row a fetch takes.
enum class Pick {
    kNewest,       // the newest row, skipping any older ones not taken yet
    kNextInOrder,  // the oldest row newer than the last one taken, so that none is skipped
};

// Picks the slot of the newest tick (the lower slot on equal ticks) into *newestSlot/*newestTick,
// and for kNextInOrder the slot of the smallest tick above lastTick into *slot/*tick (again the
// lower slot on equal ticks); for kNewest *slot/*tick are the newest. When every buffer holds a row
// not taken yet, the oldest of them is the buffer the simulator writes next, perhaps at this very
// moment: kNextInOrder then takes the second oldest, and the oldest is lost (counted as skipped).
void ChooseSlot(const TelemetryClient& c, std::int64_t slots, Pick pick, std::size_t* newestSlot,
                std::int32_t* newestTick, std::size_t* slot, std::int32_t* tick) {
    *newestSlot = 0;
    *newestTick = 0;
    ReadInt32(c, kHeaderSlots + kSlotTick, newestTick);
    bool found = false;
    std::int64_t waiting = 0;  // buffers holding a row not taken yet
    bool haveSecond = false;   // the second oldest of them
    std::size_t secondSlot = 0;
    std::int32_t secondTick = 0;
    for (std::int64_t i = 0; i < slots; ++i) {
        std::int32_t t = *newestTick;
        if (i > 0) {
            t = 0;
            ReadInt32(c, kHeaderSlots + static_cast<std::size_t>(i) * kSlotSize + kSlotTick, &t);
            if (t > *newestTick) {
                *newestTick = t;
                *newestSlot = static_cast<std::size_t>(i);
            }
        }
        if (pick != Pick::kNextInOrder || !(t > c.lastTick)) {
            continue;
        }
        ++waiting;
        if (!found || t < *tick) {
            if (found) {
                secondSlot = *slot;
                secondTick = *tick;
                haveSecond = true;
            }
            *tick = t;
            *slot = static_cast<std::size_t>(i);
            found = true;
        } else if (!haveSecond || t < secondTick) {
            secondSlot = static_cast<std::size_t>(i);
            secondTick = t;
            haveSecond = true;
        }
    }
    if (found && haveSecond && waiting == slots) {
        *slot = secondSlot;
        *tick = secondTick;
    }
    // Right after a reset nothing has been taken to follow on from: the newest row is the start.
    if (pick == Pick::kNewest || !found || c.lastTick == kNoTick) {
        *slot = *newestSlot;
        *tick = *newestTick;
    }
}

// True when every buffer but `slot` holds a row newer than `tick`: `slot` is then the oldest, the
// one the simulator writes next, and a copy of it that overlapped that write cannot be told from a
// whole row (the simulator stores the tick only after the row).
bool NextToBeWritten(const TelemetryClient& c, std::int64_t slots, std::size_t slot, std::int32_t tick) {
    if (slots < 2) {
        return false;  // one buffer: there is no other to read
    }
    for (std::int64_t i = 0; i < slots; ++i) {
        if (static_cast<std::size_t>(i) == slot) {
            continue;
        }
        std::int32_t t = 0;
        ReadInt32(c, kHeaderSlots + static_cast<std::size_t>(i) * kSlotSize + kSlotTick, &t);
        if (!(t > tick)) {
            return false;
        }
    }
    return true;
}

// Counts a row taken at `tick`: rows between it and the last one taken were never read.
void CountTaken(TelemetryClient& c, std::int32_t tick, bool copied) {
    if (c.lastTick != kNoTick && tick > c.lastTick) {
        const std::int64_t gap = static_cast<std::int64_t>(tick) - c.lastTick;
        c.ticksSkipped += copied ? gap - 1 : gap;
    }
    if (copied) {
        ++c.rowsTaken;
    }
    c.lastTick = tick;
    c.lastDataTime = c.platform.now();
}

bool FetchLocked(TelemetryClient& c, unsigned char* destination, std::size_t capacity, Pick pick) {
    if (!c.linked && !OpenLocked(c)) {
        return false;
    }
    std::int32_t status = 0;
    if (!ReadInt32(c, kHeaderStatus, &status)) {
        return false;  // a view too small to hold a header never has data
    }
    if ((status & 1) == 0) {
        c.lastTick = kNoTick;
        return false;
    }
    std::int32_t bufferCount = 0;
    std::int32_t bufferLength = 0;
    if (!ReadInt32(c, kHeaderBufferCount, &bufferCount) || !ReadInt32(c, kHeaderBufferLength, &bufferLength)) {
        return false;
    }
    // A count of 0 or 1 reads slot 0; a count whose slots run past the view is a map we cannot read.
    std::int64_t slots = bufferCount < 1 ? 1 : bufferCount;
    if (!InView(c, static_cast<std::int64_t>(kHeaderSlots), slots * static_cast<std::int64_t>(kSlotSize))) {
        return false;
    }
    std::size_t newestSlot = 0;
    std::int32_t newest = 0;
    std::size_t chosen = 0;
    std::int32_t t = 0;
    ChooseSlot(c, slots, pick, &newestSlot, &newest, &chosen, &t);
    if (c.lastTick < newest) {
        if (destination == nullptr) {
            CountTaken(c, newest, false);
            return true;
        }
        if (bufferLength <= 0 || static_cast<std::size_t>(bufferLength) > capacity) {
            return false;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::size_t slotOffset = kHeaderSlots + chosen * kSlotSize;
            std::int32_t rowOffset = 0;
            ReadInt32(c, slotOffset + kSlotRowOffset, &rowOffset);
            if (!InView(c, rowOffset, bufferLength)) {
                return false;
            }
            ReadFence();
            CopyOut(c, destination, c.view + rowOffset, static_cast<std::size_t>(bufferLength));
            ReadFence();
            std::int32_t again = 0;
            std::int32_t lengthAgain = 0;
            ReadInt32(c, slotOffset + kSlotTick, &again);
            ReadInt32(c, kHeaderBufferLength, &lengthAgain);
            // In order, the row copied may have become the oldest during the copy (the simulator
            // went round the other buffers): then it may be half rewritten although its tick is
            // unchanged, and it is given up like a row whose tick moved.
            const bool overtaken =
                pick == Pick::kNextInOrder && again == t && NextToBeWritten(c, slots, chosen, t);
            if (again == t && lengthAgain == bufferLength && !overtaken) {
                CountTaken(c, t, true);
                return true;
            }
            if (lengthAgain != bufferLength) {
                return false;  // the rows changed size under the copy: the caller starts afresh
            }
            if (pick == Pick::kNewest) {
                t = again;  // the same buffer, with the row that overwrote it
            } else {
                // The simulator went round the buffers during the copy: the oldest row not taken
                // yet is now in another one.
                ChooseSlot(c, slots, pick, &newestSlot, &newest, &chosen, &t);
                if (!(c.lastTick < newest)) {
                    return false;
                }
            }
        }
        return false;
    }
    if (c.lastTick > newest) {
        c.lastTick = newest;  // the tick went backwards (simulator restarted): adopt it, nothing new yet
    }
    return false;
}

// The rows changed size while the private row is held. The rows in the buffers when the new size
// is first seen may have either size, and nothing says which, so they are passed over; a row
// published after that has the new size and is copied into a new private row. Until one is, the
// row held stays: a size change is no disconnection.
bool TakeResizedRow(TelemetryClient& c, std::int32_t bufferLength) {
    // A length no row in the view can have is a map that cannot be read, not a new row size: the
    // row held goes, so the simulator no longer counts as connected.
    if (bufferLength <= 0 || static_cast<std::size_t>(bufferLength) > c.viewSize) {
        c.row.reset();
        c.rowLength = 0;
        c.pendingLength = 0;
        return false;
    }
    if (c.pendingLength != bufferLength) {
        FetchLocked(c, nullptr, 0, Pick::kNewest);
        c.pendingLength = bufferLength;
    }
    std::unique_ptr<unsigned char[]> fresh(new unsigned char[static_cast<std::size_t>(bufferLength)]());
    if (!FetchLocked(c, fresh.get(), static_cast<std::size_t>(bufferLength), Pick::kNextInOrder)) {
        return false;
    }
    c.row = std::move(fresh);
    c.rowLength = bufferLength;
    c.pendingLength = 0;
    return true;
}

// Takes the next row in order into the private row, which is set up.
bool TakeIntoRow(TelemetryClient& c) {
    std::int32_t headerLength = 0;
    if (!ReadInt32(c, kHeaderBufferLength, &headerLength)) {
        return false;
    }
    if (headerLength != c.rowLength) {
        return TakeResizedRow(c, headerLength);
    }
    c.pendingLength = 0;
    return FetchLocked(c, c.row.get(), static_cast<std::size_t>(c.rowLength), Pick::kNextInOrder);
}

bool WaitLocked(TelemetryClient& c, std::uint32_t timeoutMs) {
    if (!c.linked && !OpenLocked(c)) {
        c.platform.sleep(timeoutMs);
    } else if (c.row != nullptr) {
        if (TakeIntoRow(c)) {
            return true;
        }
        c.platform.waitForEvent(c.dataEvent, timeoutMs);
        if (TakeIntoRow(c)) {
            return true;
        }
    } else {
        // No row held (the first connection, or after a loss): the first new row is only marked
        // as taken, the private row is set up at the header's size, and the next row is copied.
        bool ok = FetchLocked(c, nullptr, 0, Pick::kNextInOrder);
        if (!ok) {
            c.platform.waitForEvent(c.dataEvent, timeoutMs);
            ok = FetchLocked(c, nullptr, 0, Pick::kNextInOrder);
        }
        std::int32_t bufferLength = 0;
        if (ok && c.linked && ReadInt32(c, kHeaderBufferLength, &bufferLength)) {
            // A length no row in the view can have is not worth allocating for.
            if (bufferLength <= 0 || static_cast<std::size_t>(bufferLength) > c.viewSize) {
                return false;
            }
            c.row.reset(new unsigned char[static_cast<std::size_t>(bufferLength)]());
            c.rowLength = bufferLength;
            c.pendingLength = 0;
            return FetchLocked(c, c.row.get(), static_cast<std::size_t>(c.rowLength), Pick::kNextInOrder);
        }
    }
    if (!IsConnectedLocked(c)) {
        c.row.reset();
        c.rowLength = 0;
        c.pendingLength = 0;
    }
    return false;
}

// The variable header of `index`, when it lies inside the view.
bool VarHeaderOffset(const TelemetryClient& c, int index, std::size_t* offset) {
    std::int32_t varCount = 0;
    std::int32_t headersOffset = 0;
    if (index < 0 || !ReadInt32(c, kHeaderVarCount, &varCount) || index >= varCount ||
        !ReadInt32(c, kHeaderVarHeadersOffset, &headersOffset)) {
        return false;
    }
    std::int64_t at = static_cast<std::int64_t>(headersOffset) + static_cast<std::int64_t>(index) * kVarHeaderSize;
    if (!InView(c, at, kVarHeaderSize)) {
        return false;
    }
    *offset = static_cast<std::size_t>(at);
    return true;
}

// A value of the row at `offset` as the C++ type V, when all of it lies inside the row.
template <typename V, typename Use>
bool DecodeAs(const unsigned char* row, std::size_t rowLength, std::int32_t offset, Use& use) {
    if (offset < 0 || static_cast<std::size_t>(offset) > rowLength ||
        rowLength - static_cast<std::size_t>(offset) < sizeof(V)) {
        return false;
    }
    V value;
    std::memcpy(&value, row + offset, sizeof value);
    use(value);
    return true;
}

// The one decoder of the typed values: reads the value of variable type `type` at `offset` of the
// row and hands it to `use` at its own width and signedness (one-byte values are signed, bit
// fields read as int32). False for an unknown type or a value that does not fit in the row.
template <typename Use>
bool DecodeValue(std::int32_t type, const unsigned char* row, std::size_t rowLength, std::int32_t offset, Use&& use) {
    switch (type) {
    case kVarChar:
    case kVarBool: return DecodeAs<signed char>(row, rowLength, offset, use);
    case kVarInt:
    case kVarBitField: return DecodeAs<std::int32_t>(row, rowLength, offset, use);
    case kVarFloat: return DecodeAs<float>(row, rowLength, offset, use);
    case kVarDouble: return DecodeAs<double>(row, rowLength, offset, use);
    default: return false;
    }
}

// A decoded value as a reader asks for it: integers from floating values truncate toward zero and
// saturate (NaN gives 0), a double narrowed to float saturates to an infinity; the rest convert
// exactly.
template <typename To, typename From>
To ConvertValue(From value) {
    if constexpr (std::is_same_v<To, std::int32_t> && std::is_floating_point_v<From>) {
        return SaturatingInt32(static_cast<double>(value));
    } else if constexpr (std::is_same_v<To, float> && std::is_same_v<From, double>) {
        return SaturatingFloat(value);
    } else {
        return static_cast<To>(value);
    }
}

// The first entry of variable `index` in the private row, converted to To; To() when it cannot be
// read (see GetVarInt).
template <typename To>
To ReadVar(int index) {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    std::size_t at = 0;
    if (!IsConnectedLocked(c) || !VarHeaderOffset(c, index, &at)) {
        return To();
    }
    std::int32_t type = 0;
    std::int32_t offset = 0;
    std::int32_t count = 0;
    ReadInt32(c, at + kVarHeaderType, &type);
    ReadInt32(c, at + kVarHeaderOffset, &offset);
    ReadInt32(c, at + kVarHeaderCount, &count);
    To result = To();
    if (count > 0) {
        DecodeValue(type, c.row.get(), static_cast<std::size_t>(c.rowLength), offset,
                    [&result](auto value) { result = ConvertValue<To>(value); });
    }
    return result;
}

}  // namespace

TelemetryPlatform MemoryTelemetryPlatform(const unsigned char* view, std::size_t viewSize,
                                          std::function<std::time_t()> now,
                                          std::function<void(std::uint32_t timeoutMs)> onWait) {
    // Non-null stand-ins for the handles; the client only compares them with null.
    static int mappingToken = 0;
    static int eventToken = 0;
    TelemetryPlatform p;
    p.openMapping = [] { return static_cast<void*>(&mappingToken); };
    p.mapView = [view, viewSize](void*, std::size_t* size) {
        *size = viewSize;
        return view;
    };
    p.openEvent = [] { return static_cast<void*>(&eventToken); };
    p.waitForEvent = [onWait](void*, std::uint32_t ms) {
        if (onWait) onWait(ms);
    };
    p.sleep = [onWait](std::uint32_t ms) {
        if (onWait) onWait(ms);
    };
    p.now = std::move(now);
    p.closeEvent = [](void*) {};
    p.unmapView = [](const unsigned char*) {};
    p.closeMapping = [](void*) {};
    return p;
}

void SetTelemetryPlatform(TelemetryPlatform platform) {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    CloseTelemetryMap();
    c.platform = std::move(platform);
}

bool OpenTelemetryMap() {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    return OpenLocked(c);
}

bool FetchNewData(unsigned char* destination, std::size_t capacity) {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    return FetchLocked(c, destination, capacity, Pick::kNewest);
}

bool TakeNextRow() {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    std::int32_t bufferLength = 0;
    // A row of another size is WaitForData's to handle: it sets up the private row afresh.
    if (!c.linked || c.row == nullptr || !ReadInt32(c, kHeaderBufferLength, &bufferLength) ||
        bufferLength != c.rowLength) {
        return false;
    }
    return FetchLocked(c, c.row.get(), static_cast<std::size_t>(c.rowLength), Pick::kNextInOrder);
}

TelemetryRowCounts GetTelemetryRowCounts() {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    return TelemetryRowCounts{c.rowsTaken, c.ticksSkipped, c.lastTick};
}

bool WaitForData(std::uint32_t timeoutMs) {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    return WaitLocked(c, timeoutMs);
}

bool IsConnected() {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    return IsConnectedLocked(c);
}

int GetVarIndex(const char* name) {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    if (name == nullptr || !IsConnectedLocked(c)) {
        return -1;
    }
    std::int32_t varCount = 0;
    ReadInt32(c, kHeaderVarCount, &varCount);
    for (int i = 0; i < varCount; ++i) {
        std::size_t at = 0;
        if (!VarHeaderOffset(c, i, &at)) {
            return -1;  // the headers run out of the view: no later one can be read either
        }
        char field[kVarNameSize];
        std::memcpy(field, c.view + at + kVarHeaderName, kVarNameSize);
        // The name field need not be terminated; strncmp stops at 32 bytes.
        if (std::strncmp(name, field, kVarNameSize) == 0) {
            return i;
        }
    }
    return -1;
}

std::int32_t GetVarInt(int index) { return ReadVar<std::int32_t>(index); }

float GetVarFloat(int index) { return ReadVar<float>(index); }

double GetVarDouble(int index) { return ReadVar<double>(index); }

const char* GetSessionText() {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    if (!IsConnectedLocked(c)) {
        return nullptr;
    }
    for (int attempt = 0; attempt < kSessionTextAttempts; ++attempt) {
        std::int32_t before = 0;
        std::int32_t offset = 0;
        ReadInt32(c, kHeaderSessionTextVersion, &before);
        if (!ReadInt32(c, kHeaderSessionTextOffset, &offset) || !InView(c, offset, 0)) {
            return nullptr;
        }
        ReadFence();
        const unsigned char* start = c.view + offset;
        const std::size_t room = c.viewSize - static_cast<std::size_t>(offset);
        const void* end = std::memchr(start, 0, room);
        const std::size_t length = end ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - start) : room;
        c.sessionText.resize(length + 1);
        CopyOut(c, c.sessionText.data(), start, length);
        c.sessionText[length] = '\0';
        ReadFence();
        std::int32_t after = 0;
        ReadInt32(c, kHeaderSessionTextVersion, &after);
        if (before == after) {
            return c.sessionText.data();
        }
    }
    c.sessionText.clear();
    return nullptr;
}

void CloseTelemetryMap() {
    TelemetryClient& c = Client();
    Guard guard(c.lock);
    if (c.dataEvent != nullptr) {
        c.platform.closeEvent(c.dataEvent);
    }
    if (c.view != nullptr) {
        c.platform.unmapView(c.view);
    }
    if (c.mappingHandle != nullptr) {
        c.platform.closeMapping(c.mappingHandle);
    }
    c.dataEvent = nullptr;
    c.view = nullptr;
    c.viewSize = 0;
    c.mappingHandle = nullptr;
    c.linked = false;
    c.lastTick = kNoTick;
    c.row.reset();
    c.rowLength = 0;
    c.pendingLength = 0;
    c.sessionText.clear();
    c.sessionText.shrink_to_fit();
}

void LockTelemetryClient() { Client().lock.lock(); }

void UnlockTelemetryClient() { Client().lock.unlock(); }
