// Writes a telemetry memory map in the simulator's layout (see sim/telemetry.h) into a byte
// buffer: header, buffer slots, variable headers, a NUL-padded session-text region and rotating
// data rows. Used by the simulator stand-in (over a named shared mapping), by the telemetry
// client's tests and by anyone who needs a scripted simulator (over its own memory).
//
// Memory order: header and slots at 0, session-text region at 48 + 16 * slotCapacity, variable
// headers after the region, then bufferCount rows of maxBufferLength bytes each (16-byte aligned).
//
// Typical use:
//   MapWriter map(SmallMapLayout());
//   map.SetSessionText(text);
//   map.SetInt("Lap", 2); map.SetFloat("Speed", 41.5f);
//   map.PublishRow();                     // next buffer, tick + 1
//   SetTelemetryPlatform(MemoryTelemetryPlatform(map.Data(), map.Size(), clock, onWait));
//
// Not thread-safe: one thread writes. A reader in another process sees the same protocol as the
// simulator's (row first, then its tick; text first, then its version).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MapVariable {
    std::string name;       // at most 31 bytes are stored; longer names fill all 32 bytes
    std::int32_t type = 2;  // TelemetryVarType code (any value may be written)
    std::int32_t count = 1;
    std::int32_t offset = -1;  // byte offset in the row; -1: packed after the previous variable
};

struct MapLayout {
    std::vector<MapVariable> variables;
    std::int32_t bufferCount = 3;      // buffers in use (written to the header)
    std::int32_t slotCapacity = 4;     // slots the header has room for (unused ones stay zero)
    std::int32_t sessionTextCapacity = 524288;  // bytes of the text region, NUL padded
    std::int32_t bufferLength = 0;     // 0: the variables' extent; otherwise at least that
    std::int32_t maxBufferLength = 0;  // room per row for later row-size changes; 0: 2 x bufferLength
};

// A map like the simulator's live one: about 320 variables (the nine the program reads among
// them, at unaligned offsets), 8,154-byte rows, 3 buffers of 4 slots, a 512 KiB text region.
MapLayout RealisticMapLayout();

// The nine variables the program reads (SessionUniqueID, SessionNum, PlayerCarMyIncidentCount,
// CamCarIdx, Lap as int; LapLastLapTime, Speed, YawNorth as float; SessionTime as double),
// 3 buffers, 64 KiB of text.
MapLayout SmallMapLayout();

// Bytes of memory a map of `layout` needs.
std::size_t MapRequiredSize(const MapLayout& layout);

// Byte size of one entry of a type code (1, 4 or 8; 4 for unknown codes).
std::size_t MapTypeSize(std::int32_t type);

class MapWriter {
public:
    // Over memory of its own, zero-filled.
    explicit MapWriter(const MapLayout& layout);
    // Over memory given by the caller (for example a mapped view) of at least `size` >=
    // MapRequiredSize(layout) bytes; the memory is zero-filled and laid out at once.
    MapWriter(const MapLayout& layout, unsigned char* memory, std::size_t size);

    unsigned char* Data() { return memory_; }
    const unsigned char* Data() const { return memory_; }
    std::size_t Size() const { return size_; }
    const MapLayout& Layout() const { return layout_; }

    // Header.
    void SetStatus(bool running);
    // Writes the text (cut to the region's capacity - 1), NUL pads the rest of the region, then
    // raises sessionTextVersion.
    void SetSessionText(const std::string& text);
    std::int32_t SessionTextVersion() const;
    std::int32_t SessionTextOffset() const;

    // Staged row: values written here go to the map with the next PublishRow. Each setter converts
    // to the variable's type (writing every entry when `entry` is -1) and returns false for an
    // unknown name or entry.
    int VarIndex(const std::string& name) const;
    bool SetInt(const std::string& name, std::int64_t value, int entry = 0);
    bool SetFloat(const std::string& name, double value, int entry = 0);
    bool SetBytes(const std::string& name, const void* bytes, std::size_t length);
    // Raw access to the staged row (bufferLength bytes).
    std::vector<unsigned char>& StagedRow() { return staged_; }

    // Copies the staged row into the next buffer in rotation and then stores its tick.
    // Returns the tick used.
    std::int32_t PublishRow();
    // The tick the next PublishRow uses (later ones count up from it); lets ticks go backwards.
    void SetNextTick(std::int32_t tick);
    std::int32_t NextTick() const { return nextTick_; }
    int NextSlot() const { return nextSlot_; }

    // A writer stopped part-way through a row: the first `bytes` bytes of the staged row (all of
    // it when that is more) go into the buffer the next PublishRow writes, and that buffer keeps
    // the old row's tick, as the simulator's buffer does until its row is whole. The next
    // PublishRow writes the whole row and then its tick.
    void WritePartOfRow(std::size_t bytes);

    // Low-level pieces of PublishRow, for tests that interleave a reader with a writer.
    void WriteRowToSlot(int slot);
    void SetSlotTick(int slot, std::int32_t tick);
    std::int32_t SlotTick(int slot) const;
    // Where the writer puts slot's row (its own record, whatever the map's header now says).
    std::int32_t RowOffset(int slot) const;

    // Row-size change: bufferLength becomes `length` (variables keep their offsets; rows keep
    // their places, each has room for maxBufferLength). False when it does not fit.
    bool ChangeBufferLength(std::int32_t length);
    std::int32_t BufferLength() const { return bufferLength_; }

    // Writes any header (or other) field directly, to build maps that lie.
    void PokeInt32(std::size_t offset, std::int32_t value);
    std::int32_t PeekInt32(std::size_t offset) const;

private:
    void LayOut();

    MapLayout layout_;
    std::vector<unsigned char> own_;
    unsigned char* memory_ = nullptr;
    std::size_t size_ = 0;
    std::vector<unsigned char> staged_;
    std::vector<std::int32_t> rowOffsets_;
    std::int32_t bufferLength_ = 0;
    std::int32_t nextTick_ = 1;
    int nextSlot_ = 0;
};
