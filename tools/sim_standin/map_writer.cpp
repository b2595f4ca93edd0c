// Lays out and writes a telemetry memory map; see map_writer.h.
#include "tools/sim_standin/map_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "sim/telemetry.h"

namespace {

// Keeps the writes of a row or text before the tick or version that announces it. Under
// ThreadSanitizer, which does not model fences, a compiler barrier stands in for it.
inline void WriteFence() {
#if defined(__SANITIZE_THREAD__)
    // A release fence keeps every store before it ordered ahead of any store after it. Callers
    // store the tick or version only after calling this, so a reader that sees the new tick or
    // version also sees the bytes it announces.
    std::atomic_signal_fence(std::memory_order_release);
#else
    std::atomic_thread_fence(std::memory_order_release);
#endif
}

// Each row starts at a multiple of 16 bytes and is spaced by maxBufferLength rounded up to 16. For
// example, a 16308-byte maximum gives a 16320-byte stride.
constexpr std::size_t kRowAlign = 16;

// Rounds up to the next multiple with integer division. For example, AlignUp(100, 16) is 115 / 16
// = 7, times 16, which gives 112; a value that is already aligned stays as it is.
std::size_t AlignUp(std::size_t value, std::size_t align) { return (value + align - 1) / align * align; }

std::size_t HeaderSize(const MapLayout& layout) {
    // One slot for each of max(slotCapacity, bufferCount, 1), so every buffer in use has a slot
    // even when slotCapacity is given smaller than bufferCount.
    return kHeaderSlots + kSlotSize * static_cast<std::size_t>(std::max(layout.slotCapacity, std::max(layout.bufferCount, 1)));
}

// Places variables without an offset after the previous one and works out the row lengths.
MapLayout Resolve(MapLayout layout) {
    // `next` is the end of the previous variable, and `extent` is the furthest end seen. An
    // explicit offset also moves `next`: after A at offset 100 (int, ends at 104), an unplaced B
    // goes at 104, even if an earlier variable ends later.
    std::int64_t next = 0;
    std::int64_t extent = 0;
    for (MapVariable& v : layout.variables) {
        if (v.offset < 0) {
            v.offset = static_cast<std::int32_t>(next);
        }
        // A count of 0 or less takes the room of one entry. The sum is done in 64 bits so a large
        // offset and count cannot overflow.
        const std::int64_t end = v.offset + static_cast<std::int64_t>(MapTypeSize(v.type)) * std::max(v.count, 1);
        next = end;
        extent = std::max(extent, end);
    }
    // A bufferLength the caller gave is kept when it already covers the variables; otherwise it
    // grows to the extent. With no variables the extent is 0, so the row still gets one byte.
    if (layout.bufferLength < extent) {
        layout.bufferLength = static_cast<std::int32_t>(std::max<std::int64_t>(extent, 1));
    }
    if (layout.maxBufferLength < layout.bufferLength) {
        // A maximum of 0 means twice the row (8154 gives 16308); a nonzero maximum that is too
        // small is raised only to the row length (4000 with an 8154-byte row gives 8154).
        layout.maxBufferLength = layout.maxBufferLength == 0 ? layout.bufferLength * 2 : layout.bufferLength;
    }
    // At least one buffer keeps the slot rotation's modulo in PublishRow from dividing by zero,
    // and at least one byte of text region keeps `capacity - 1` in SetSessionText from wrapping.
    layout.bufferCount = std::max(layout.bufferCount, 1);
    layout.slotCapacity = std::max(layout.slotCapacity, layout.bufferCount);
    layout.sessionTextCapacity = std::max(layout.sessionTextCapacity, 1);
    return layout;
}

// memcpy allows unaligned offsets; the value is stored in the machine's own byte order.
void Store32(unsigned char* at, std::int32_t value) { std::memcpy(at, &value, 4); }

}  // namespace

// Char and bool take 1 byte and double takes 8; int, bitfield, float and any unknown code take 4.
std::size_t MapTypeSize(std::int32_t type) {
    switch (type) {
    case kVarChar:
    case kVarBool: return 1;
    case kVarDouble: return 8;
    default: return 4;
    }
}

MapLayout SmallMapLayout() {
    // Every variable keeps offset -1, so Resolve packs them. The eight 4-byte values fill bytes 0
    // to 31, SessionTime lands at 32, the row is 40 bytes long and the maximum row is 80.
    MapLayout layout;
    layout.variables = {
        {"SessionUniqueID", kVarInt},  {"SessionNum", kVarInt},     {"PlayerCarMyIncidentCount", kVarInt},
        {"CamCarIdx", kVarInt},        {"Lap", kVarInt},            {"LapLastLapTime", kVarFloat},
        {"Speed", kVarFloat},          {"YawNorth", kVarFloat},       {"SessionTime", kVarDouble},
    };
    layout.sessionTextCapacity = 65536;
    return layout;
}

MapLayout RealisticMapLayout() {
    // Filler variables of every type (some per-car arrays of 64 entries, many one-byte flags, so
    // the later offsets are unaligned) with the program's nine variables spread among them.
    static const std::int32_t kPattern[] = {kVarBool, kVarFloat, kVarInt, kVarFloat, kVarDouble,
                                            kVarBool, kVarBitField, kVarFloat, kVarChar, kVarFloat};
    const struct {
        int position;
        MapVariable variable;
    } used[] = {
        {2, {"SessionTime", kVarDouble}},
        {3, {"SessionUniqueID", kVarInt}},  {5, {"SessionNum", kVarInt}},
        {41, {"PlayerCarMyIncidentCount", kVarInt}}, {77, {"CamCarIdx", kVarInt}},
        {118, {"Lap", kVarInt}},            {150, {"LapLastLapTime", kVarFloat}},
        {233, {"Speed", kVarFloat}},        {301, {"YawNorth", kVarFloat}},
    };
    MapLayout layout;
    int filler = 0;
    std::size_t nextUsed = 0;
    // 323 positions: the nine entries of `used` and 314 fillers. The cursor only finds entries in
    // `used` because they are sorted by position.
    for (int i = 0; i < 323; ++i) {
        if (nextUsed < sizeof used / sizeof used[0] && used[nextUsed].position == i) {
            layout.variables.push_back(used[nextUsed].variable);
            ++nextUsed;
            continue;
        }
        char name[32];
        // Fillers are numbered separately from positions, Channel000 to Channel313.
        std::snprintf(name, sizeof name, "Channel%03d", filler);
        MapVariable v;
        v.name = name;
        // Types cycle through the ten-entry pattern. Each filler whose number mod 11 is 7
        // (Channel007, Channel018, ...) becomes a 64-entry array, which shifts all later offsets.
        v.type = kPattern[filler % 10];
        v.count = (filler % 11 == 7) ? 64 : 1;
        layout.variables.push_back(v);
        ++filler;
    }
    // Resolve keeps this length only if it covers the packed variables.
    layout.bufferLength = 8154;
    layout.bufferCount = 3;
    layout.slotCapacity = 4;
    layout.sessionTextCapacity = 524288;
    return layout;
}

std::size_t MapRequiredSize(const MapLayout& given) {
    // Uses the same sum as LayOut: header and slots, text region, variable headers padded to 16,
    // then bufferCount rows at the aligned maximum stride. Resolving again is harmless on a layout
    // that is already resolved, because offsets and lengths are then left as they are.
    const MapLayout layout = Resolve(given);
    std::size_t size = HeaderSize(layout) + static_cast<std::size_t>(layout.sessionTextCapacity);
    size += kVarHeaderSize * layout.variables.size();
    size = AlignUp(size, kRowAlign);
    size += AlignUp(static_cast<std::size_t>(layout.maxBufferLength), kRowAlign) * static_cast<std::size_t>(layout.bufferCount);
    return size;
}

MapWriter::MapWriter(const MapLayout& layout) : layout_(Resolve(layout)) {
    size_ = MapRequiredSize(layout_);
    // memory_ points into own_, which holds the zero-filled map.
    own_.assign(size_, 0);
    memory_ = own_.data();
    LayOut();
}

MapWriter::MapWriter(const MapLayout& layout, unsigned char* memory, std::size_t size)
    : layout_(Resolve(layout)), memory_(memory), size_(size) {
    // Throws when the memory is null or smaller than the layout needs. The whole given size is
    // zeroed, not just the part the layout uses.
    if (memory_ == nullptr || size_ < MapRequiredSize(layout_)) {
        throw std::invalid_argument("map memory too small for the layout");
    }
    std::memset(memory_, 0, size_);
    LayOut();
}

void MapWriter::LayOut() {
    bufferLength_ = layout_.bufferLength;
    // The staged row holds maxBufferLength bytes, so bytes beyond the current row length can be
    // staged before ChangeBufferLength exposes them.
    staged_.assign(static_cast<std::size_t>(layout_.maxBufferLength), 0);
    const std::size_t textOffset = HeaderSize(layout_);
    const std::size_t headersOffset = textOffset + static_cast<std::size_t>(layout_.sessionTextCapacity);
    // Rows begin after the variable headers, rounded up to 16.
    std::size_t rowsOffset = AlignUp(headersOffset + kVarHeaderSize * layout_.variables.size(), kRowAlign);

    PokeInt32(0, 2);  // a format version, as the simulator writes one; not read by the client
    PokeInt32(kHeaderStatus, 0);
    PokeInt32(8, kRowsPerSecond);  // rows per second, informational
    PokeInt32(kHeaderSessionTextVersion, 0);
    PokeInt32(kHeaderSessionTextLength, layout_.sessionTextCapacity);
    PokeInt32(kHeaderSessionTextOffset, static_cast<std::int32_t>(textOffset));
    PokeInt32(kHeaderVarCount, static_cast<std::int32_t>(layout_.variables.size()));
    PokeInt32(kHeaderVarHeadersOffset, static_cast<std::int32_t>(headersOffset));
    PokeInt32(kHeaderBufferCount, layout_.bufferCount);
    PokeInt32(kHeaderBufferLength, bufferLength_);
    // Each row has room for the maximum length, so a row-size change never moves a row.
    const std::size_t rowStride = AlignUp(static_cast<std::size_t>(layout_.maxBufferLength), kRowAlign);
    rowOffsets_.clear();
    for (int i = 0; i < layout_.bufferCount; ++i) {
        const std::size_t slot = kHeaderSlots + kSlotSize * static_cast<std::size_t>(i);
        // The writer keeps its own copy of each row offset, so poking a slot's header field
        // changes what readers are told but not where rows are written.
        rowOffsets_.push_back(static_cast<std::int32_t>(rowsOffset + rowStride * static_cast<std::size_t>(i)));
        PokeInt32(slot + kSlotTick, 0);
        PokeInt32(slot + kSlotRowOffset, rowOffsets_.back());
    }
    // Slots past bufferCount keep the zeros from the fill.
    for (std::size_t i = 0; i < layout_.variables.size(); ++i) {
        const MapVariable& v = layout_.variables[i];
        unsigned char* at = memory_ + headersOffset + kVarHeaderSize * i;
        Store32(at + kVarHeaderType, v.type);
        Store32(at + kVarHeaderOffset, v.offset);
        Store32(at + kVarHeaderCount, v.count);
        // A name shorter than the field is followed by NULs already present from the zero fill.
        std::memcpy(at + kVarHeaderName, v.name.data(), std::min(v.name.size(), kVarNameSize));
    }
}

void MapWriter::SetStatus(bool running) { PokeInt32(kHeaderStatus, running ? 1 : 0); }

void MapWriter::SetSessionText(const std::string& text) {
    const std::size_t capacity = static_cast<std::size_t>(layout_.sessionTextCapacity);
    // The text is cut to capacity - 1 so at least one NUL follows it. For example, 70000 bytes
    // into a 65536-byte region keeps 65535 bytes and one NUL.
    const std::size_t length = std::min(text.size(), capacity - 1);
    unsigned char* region = memory_ + SessionTextOffset();
    std::memcpy(region, text.data(), length);
    // Zeroing the rest removes the tail of any longer earlier text.
    std::memset(region + length, 0, capacity - length);
    WriteFence();
    // The version is read back from the map, so a value set with PokeInt32 is counted up from.
    PokeInt32(kHeaderSessionTextVersion, SessionTextVersion() + 1);
}

std::int32_t MapWriter::SessionTextVersion() const { return PeekInt32(kHeaderSessionTextVersion); }

// Computed from the layout, not read from the header, so a poked header offset does not move the
// text.
std::int32_t MapWriter::SessionTextOffset() const { return static_cast<std::int32_t>(HeaderSize(layout_)); }

// Linear search; with duplicate names the first one wins.
int MapWriter::VarIndex(const std::string& name) const {
    for (std::size_t i = 0; i < layout_.variables.size(); ++i) {
        if (layout_.variables[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool MapWriter::SetInt(const std::string& name, std::int64_t value, int entry) {
    // Goes through SetFloat so that both setters share one per-type conversion.
    return SetFloat(name, static_cast<double>(value), entry);
}

bool MapWriter::SetFloat(const std::string& name, double value, int entry) {
    const int index = VarIndex(name);
    if (index < 0) {
        return false;
    }
    const MapVariable& v = layout_.variables[static_cast<std::size_t>(index)];
    // Any negative entry means every entry of the variable.
    const int first = entry < 0 ? 0 : entry;
    const int last = entry < 0 ? std::max(v.count, 1) - 1 : entry;
    if (last >= std::max(v.count, 1)) {
        return false;
    }
    const std::size_t width = MapTypeSize(v.type);
    for (int e = first; e <= last; ++e) {
        const std::size_t at = static_cast<std::size_t>(v.offset) + width * static_cast<std::size_t>(e);
        // Checked against the staged row's full maximum length, not the current bufferLength.
        // Entries written before a failing entry stay written.
        if (at + width > staged_.size()) {
            return false;
        }
        unsigned char bytes[8] = {};
        switch (v.type) {
        case kVarChar:
        case kVarBool: {
            // Truncates toward zero and keeps the low byte, so 1.9 becomes 1 and 300 becomes 44.
            const signed char c = static_cast<signed char>(static_cast<std::int64_t>(value) & 0xFF);
            std::memcpy(bytes, &c, 1);
            break;
        }
        case kVarFloat: {
            const float f = static_cast<float>(value);
            std::memcpy(bytes, &f, 4);
            break;
        }
        // Doubles are stored with no conversion.
        case kVarDouble: std::memcpy(bytes, &value, 8); break;
        default: {
            // Int, bitfield and unknown codes go through a 64-bit truncation and then a 32-bit
            // narrowing.
            const std::int32_t i = static_cast<std::int32_t>(static_cast<std::int64_t>(value));
            std::memcpy(bytes, &i, 4);
            break;
        }
        }
        std::memcpy(staged_.data() + at, bytes, width);
    }
    return true;
}

bool MapWriter::SetBytes(const std::string& name, const void* bytes, std::size_t length) {
    const int index = VarIndex(name);
    if (index < 0) {
        return false;
    }
    const std::size_t at = static_cast<std::size_t>(layout_.variables[static_cast<std::size_t>(index)].offset);
    // Written as a subtraction so that at + length cannot overflow. The length is not limited to
    // the variable's size, so the bytes may run into later variables.
    if (at > staged_.size() || staged_.size() - at < length) {
        return false;
    }
    std::memcpy(staged_.data() + at, bytes, length);
    return true;
}

std::int32_t MapWriter::PublishRow() {
    // With three buffers the slots go 0, 1, 2, 0, ... while the ticks go 1, 2, 3, 4. The tick
    // saturates at INT32_MAX and repeats from there.
    const int slot = nextSlot_;
    const std::int32_t tick = nextTick_;
    WriteRowToSlot(slot);
    SetSlotTick(slot, tick);
    nextSlot_ = (nextSlot_ + 1) % layout_.bufferCount;
    nextTick_ = tick == std::numeric_limits<std::int32_t>::max() ? tick : tick + 1;
    return tick;
}

void MapWriter::SetNextTick(std::int32_t tick) { nextTick_ = tick; }

void MapWriter::WritePartOfRow(std::size_t bytes) {
    const std::size_t n = std::min(bytes, static_cast<std::size_t>(bufferLength_));
    // Writes into the slot the next PublishRow will use. It stores no tick and uses no fence, so
    // that slot still announces its old tick.
    std::memcpy(memory_ + RowOffset(nextSlot_), staged_.data(), n);
}

void MapWriter::WriteRowToSlot(int slot) {
    // The fence comes after the copy, so a tick stored next by SetSlotTick is not seen ahead of
    // the row.
    std::memcpy(memory_ + RowOffset(slot), staged_.data(), static_cast<std::size_t>(bufferLength_));
    WriteFence();
}

void MapWriter::SetSlotTick(int slot, std::int32_t tick) {
    // The slot index is not checked against bufferCount; PokeInt32 drops any store past the end of
    // the map.
    PokeInt32(kHeaderSlots + kSlotSize * static_cast<std::size_t>(slot) + kSlotTick, tick);
}

std::int32_t MapWriter::SlotTick(int slot) const {
    return PeekInt32(kHeaderSlots + kSlotSize * static_cast<std::size_t>(slot) + kSlotTick);
}

std::int32_t MapWriter::RowOffset(int slot) const {
    // The modulo maps any slot number onto a row that exists; with three rows, slot 4 uses row 1.
    return rowOffsets_[static_cast<std::size_t>(slot) % rowOffsets_.size()];
}

bool MapWriter::ChangeBufferLength(std::int32_t length) {
    // Only lengths from 1 to maxBufferLength fit inside the stride reserved for each row.
    if (length <= 0 || length > layout_.maxBufferLength) {
        return false;
    }
    bufferLength_ = length;
    PokeInt32(kHeaderBufferLength, length);
    return true;
}

void MapWriter::PokeInt32(std::size_t offset, std::int32_t value) {
    // Out-of-range offsets are ignored silently, and reads from them return 0.
    if (offset + 4 <= size_) {
        Store32(memory_ + offset, value);
    }
}

std::int32_t MapWriter::PeekInt32(std::size_t offset) const {
    std::int32_t value = 0;
    if (offset + 4 <= size_) {
        std::memcpy(&value, memory_ + offset, 4);
    }
    return value;
}
