// The telemetry client: the process's only access to the simulator's shared memory map and its
// data-valid event. It keeps a private copy of the newest data row, decides whether the simulator
// counts as connected, reads variables by name from that copy, and hands out a consistent copy of
// the session-information text. Used by the worker thread; every call is serialised by the
// client's own lock, so CloseTelemetryMap (run at process exit) never overlaps a call in progress.
//
// The map's layout, as the simulator writes it (little-endian, all integers signed 32-bit):
//
//   header at offset 0 (48 bytes, then one 16-byte buffer slot per data buffer)
//     4  status               bit 0: the simulator is running and publishing
//     12 sessionTextVersion   raised by the simulator after each rewrite of the session text
//     16 sessionTextLength    bytes the simulator reserves for the session text (not read)
//     20 sessionTextOffset    where the zero-terminated session text starts
//     24 varCount             number of 144-byte variable headers
//     28 varHeadersOffset     where the variable headers start
//     32 bufferCount          data buffers in use
//     36 bufferLength         bytes in one data row
//     48 + 16*i               slot i: tick (+0, larger is newer), rowOffset (+4)
//   variable header (144 bytes): type (+0), offset in the row (+4), count (+8), name (+16, 32 bytes)
//
// Writer/reader contract. The simulator writes each new row into the buffer holding the oldest
// tick and only then stores that buffer's new tick. A tick therefore never shows a write in
// progress: while a buffer is being rewritten it still carries the old row's tick, and a copy
// taken then (half new row, half old) passes any recheck of that tick. So the rule is never to
// copy the buffer the simulator may be writing, which is always the oldest one:
//   - The newest row (FetchNewData) may be copied: the simulator comes back to its buffer only
//     after writing every other one, bufferCount - 1 row periods later, far longer than a copy.
//     If its tick moved during the copy, the simulator did come back, and the copy is retried on
//     the same buffer.
//   - In order (WaitForData, TakeNextRow: the oldest row newer than the last one taken, so that a
//     late wake-up takes every buffered row) a row may be copied while some buffer holds a row
//     already taken, since that buffer, not this one, is written next. When every buffer holds a
//     row not taken yet, the oldest of them is the next to be written: it is never copied but
//     skipped (counted in ticksSkipped), and the second oldest is taken.
//   - After an in-order copy the row's tick is read again, and the other buffers' ticks too: if
//     they are all newer, the simulator went round during the copy and may have been writing this
//     very buffer, so the copy is given up like one whose tick moved, and the next row in order is
//     tried instead (twice at most per call).
//   - With one buffer (a bufferCount of 0 or 1) there is no other to copy: slot 0 is copied under
//     the tick recheck alone.
// Ticks are read with single aligned 32-bit loads. Values are read only from the private copy,
// never from the map. The session text is copied whole and kept only if sessionTextVersion is the
// same before and after.
//
// A row-size change (bufferLength) is no disconnection: the private row keeps the last row taken
// until a row of the new size has been taken. The rows buffered when the new size is first seen
// may have either size, so they are passed over; rows published after that have the new size.
//
// Nothing in the header is trusted: counts, offsets and lengths that point outside the mapped view
// (whose size the platform reports) give "no data" / "not found" instead of a read outside it.
//
// The platform under the client (named mapping, view, event, sleeping and the wall clock) is a
// replaceable set of functions. The Windows build's default opens "Local\IRSDKMemMapFileName" and
// "Local\IRSDKDataValidEvent"; native test programs link a fake that finds no simulator. Tests and native
// tools install MemoryTelemetryPlatform over a byte buffer (see tools/sim_standin/map_writer.h)
// with a scripted clock and a scripted wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>

// Value type codes of a variable header.
enum TelemetryVarType : std::int32_t {
    kVarChar = 0,      // one byte, read as signed
    kVarBool = 1,      // one byte, read as signed
    kVarInt = 2,       // signed 32-bit
    kVarBitField = 3,  // 32-bit, read as signed
    kVarFloat = 4,     // 32-bit float
    kVarDouble = 5,    // 64-bit double
};

// Offsets and sizes of the layout above, shared with the map writer of the tests and stand-in.
constexpr std::size_t kHeaderStatus = 4;
constexpr std::size_t kHeaderSessionTextVersion = 12;
constexpr std::size_t kHeaderSessionTextLength = 16;
constexpr std::size_t kHeaderSessionTextOffset = 20;
constexpr std::size_t kHeaderVarCount = 24;
constexpr std::size_t kHeaderVarHeadersOffset = 28;
constexpr std::size_t kHeaderBufferCount = 32;
constexpr std::size_t kHeaderBufferLength = 36;
constexpr std::size_t kHeaderSlots = 48;
constexpr std::size_t kSlotSize = 16;
constexpr std::size_t kSlotTick = 0;
constexpr std::size_t kSlotRowOffset = 4;
constexpr std::size_t kVarHeaderSize = 144;
constexpr std::size_t kVarHeaderType = 0;
constexpr std::size_t kVarHeaderOffset = 4;
constexpr std::size_t kVarHeaderCount = 8;
constexpr std::size_t kVarHeaderName = 16;
constexpr std::size_t kVarNameSize = 32;

// The simulator's pace: it publishes this many rows per second of its session clock, and its tick
// counts those rows. Everything that converts between rows and time derives from it.
constexpr int kRowsPerSecond = 60;
constexpr double kRowPeriodSeconds = 1.0 / kRowsPerSecond;

// lastTick after any reset: above every tick, so the first fetch adopts the map's newest tick as
// seen (and reports no new row); rows with a larger tick after it are taken.
constexpr std::int32_t kNoTick = 2147483647;
constexpr int kConnectionTimeoutSeconds = 30; // no new row for this long: not connected

// How the client reaches the map. Every member must be set; handles are opaque to the client.
// Calls are made with the client's lock held, on the thread that called the client.
struct TelemetryPlatform {
    // Opens the named mapping; null when the simulator has not created it.
    std::function<void*()> openMapping;
    // Maps the whole mapping read-only; null on failure. Sets *viewSize to the number of bytes
    // readable from the returned address.
    std::function<const unsigned char*(void* mapping, std::size_t* viewSize)> mapView;
    // Opens the data-valid event; null when it does not exist.
    std::function<void*()> openEvent;
    // Waits at most timeoutMs for the event (whatever the outcome).
    std::function<void(void* event, std::uint32_t timeoutMs)> waitForEvent;
    // Sleeps for ms milliseconds.
    std::function<void(std::uint32_t ms)> sleep;
    // A clock in whole seconds, read on every variable access; only differences count (the time
    // since the last new row). It must be cheap and should not jump with the wall clock.
    std::function<std::time_t()> now;
    std::function<void(void* event)> closeEvent;
    std::function<void(const unsigned char* view)> unmapView;
    std::function<void(void* mapping)> closeMapping;
    // Optional: copies n bytes out of the view (rows and the session text). Unset means memcpy;
    // tests set it to let the "simulator" write in the middle of a copy.
    std::function<void(void* destination, const unsigned char* source, std::size_t n)> copyMemory;
};

// The platform of this build: Win32 on Windows; native test programs link a fake that never finds
// a map.
TelemetryPlatform DefaultTelemetryPlatform();

// A platform over a map already in memory: mapping and event always open, the view is
// [view, view + viewSize). `now` gives the seconds clock; `onWait` runs for every event wait and
// every sleep with its time-out (a test may publish the next row or advance its clock there).
// The memory must outlive the client's use of it (until the next SetTelemetryPlatform or
// CloseTelemetryMap).
TelemetryPlatform MemoryTelemetryPlatform(const unsigned char* view, std::size_t viewSize,
                                          std::function<std::time_t()> now,
                                          std::function<void(std::uint32_t timeoutMs)> onWait);

// Closes the client (as CloseTelemetryMap) and makes it use `platform` from now on.
void SetTelemetryPlatform(TelemetryPlatform platform);

// True when mapping, view and event are all open. Handles opened by an earlier, partly failed
// attempt are kept and reused.
bool OpenTelemetryMap();

// Takes the newest row if it is newer than the last one taken. With a null destination the row
// only counts as taken. With a destination, copies bufferLength bytes into it and rechecks the
// tick (and bufferLength); false when capacity is smaller than bufferLength or the row changed
// under both copies.
bool FetchNewData(unsigned char* destination, std::size_t capacity);

// Fetches into the private row, waiting at most timeoutMs on the data-valid event when nothing is
// new. Unlike FetchNewData it takes the rows in order (the newest right after a reset; see the
// contract above for the oldest buffer), so a reader that comes late misses none of the rows it
// may copy; TakeNextRow then takes the rest. Allocates the row on the first success after it was
// released (that call itself yields no data, see FetchNewData with a null destination). When
// bufferLength changes, keeps the row held until a row of the new size is taken into a new one.
// Releases the row when it fails while not connected. True when the private row holds a newly
// taken row.
bool WaitForData(std::uint32_t timeoutMs);

// Takes the next buffered row in order into the private row, with the same copy-and-recheck and
// the same rule for the oldest buffer, without waiting. False when there is none, when the private
// row is not set up, or when the rows changed size (WaitForData takes the first row of the new
// size; the rows buffered across the change are not read, since nothing tells which size each one
// has).
bool TakeNextRow();

// How well the reader kept up since the process started: rows copied out of the map, and ticks
// between two rows taken that were never read (rows overwritten before the reader came, rows
// passed over at a row-size change). lastTick is the tick of the last row taken (kNoTick after a
// reset).
struct TelemetryRowCounts {
    std::int64_t rowsTaken = 0;
    std::int64_t ticksSkipped = 0;
    std::int32_t lastTick = kNoTick;
};
TelemetryRowCounts GetTelemetryRowCounts();

// A row is held, the map is open, status bit 0 is set and the last new row is less than
// 30 whole seconds old.
bool IsConnected();

// Index of the variable whose 32-byte name field matches `name` (as strncmp over 32 bytes), or
// -1 (also when not connected or the variable headers lie outside the view).
int GetVarIndex(const char* name);

// The first entry of a variable in the private row, converted by its type: integers from floats
// truncate toward zero (NaN reads 0, out-of-range values saturate), one-byte values are signed.
// 0 / 0.0 when not connected, the index is out of range, the count is 0 or less, the type is
// unknown or the entry lies outside the row.
std::int32_t GetVarInt(int index);
float GetVarFloat(int index);
// As GetVarFloat, widened to double: a double variable keeps its full precision (a session
// clock hours in still resolves a row's 1/60 s).
double GetVarDouble(int index);

// The session text as a zero-terminated copy taken from the map under the version check (bounded
// retries; stops at the end of the view when no terminator comes). Null when not connected, the
// text offset lies outside the view, or every attempt saw the text being rewritten. The pointer
// stays valid until the next GetSessionText, SetTelemetryPlatform or CloseTelemetryMap.
const char* GetSessionText();

// Closes event, view and mapping and drops the private row and session text copy. Waits for a
// client call in progress on another thread to finish first. The client may link again later.
void CloseTelemetryMap();

// The client's lock. Held by every call above; callers may hold it (it is recursive) to use a
// pointer from GetSessionText across several calls without a CloseTelemetryMap in between.
void LockTelemetryClient();
void UnlockTelemetryClient();
