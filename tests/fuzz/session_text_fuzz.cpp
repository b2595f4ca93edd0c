// The session-text queries over arbitrary bytes, directly and through the telemetry client.
//
// Input: the text, then optionally a NUL, a key path, a NUL and a session number in decimal.
// Without a path the program's own queries still run (LoadSessionInfoFromText).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/session_info.h"
#include "sim/telemetry.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// True when the fixed array holds a NUL anywhere, so strcmp and strlen on it stay inside the
// array.
template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

// The float fields are compared bytewise, so both records must hold identical bit patterns: NaN
// matches NaN, but 0.0 and -0.0 differ.
bool SameInfo(const SessionInfo& a, const SessionInfo& b) {
    return a.playerCarIdx == b.playerCarIdx && std::strcmp(a.trackDisplayName, b.trackDisplayName) == 0 &&
           std::strcmp(a.carScreenName, b.carScreenName) == 0 && std::strcmp(a.userName, b.userName) == 0 &&
           std::strcmp(a.sessionType, b.sessionType) == 0 && a.seriesId == b.seriesId &&
           std::strcmp(a.eventType, b.eventType) == 0 && a.raceWeek == b.raceWeek &&
           std::strcmp(a.trackConfigName, b.trackConfigName) == 0 &&
           std::strcmp(a.trackSkies, b.trackSkies) == 0 &&
           std::memcmp(&a.airTemp, &b.airTemp, sizeof a.airTemp) == 0 &&
           std::memcmp(&a.trackTemp, &b.trackTemp, sizeof a.trackTemp) == 0 &&
           std::memcmp(&a.windVel, &b.windVel, sizeof a.windVel) == 0 &&
           std::memcmp(&a.trackLength, &b.trackLength, sizeof a.trackLength) == 0;
}

// length starts at -1 so a miss that never writes it is caught. A miss must report exactly a null
// value and length 0.
void CheckFind(const std::string& text, const std::string& path) {
    const char* value = nullptr;
    std::int32_t length = -1;
    if (!FindSessionValue(text.c_str(), path.c_str(), &value, &length)) {
        FUZZ_CHECK(value == nullptr && length == 0);
        return;
    }
    // The value lies inside the text, holds no line end, and its line was finished.
    const char* begin = text.c_str();
    const char* end = begin + std::strlen(begin);
    // Strict less-than: the line end that finished the value must itself lie inside the text.
    FUZZ_CHECK(value >= begin && length >= 0 && value + length < end);
    FUZZ_CHECK(std::memchr(value, '\n', static_cast<std::size_t>(length)) == nullptr);
    FUZZ_CHECK(std::memchr(value, '\r', static_cast<std::size_t>(length)) == nullptr);
    // A value on a final line with no line end after it can never be returned.
    FUZZ_CHECK(value[length] == '\n' || value[length] == '\r');

    // Filled with '#', so the copy shows whether QuerySessionValue wrote a terminator. At most 15
    // bytes plus the NUL fit: a 40-byte value copies 15, a 3-byte value copies 3, and reported
    // still gives the full length.
    char small[16];
    std::memset(small, '#', sizeof small);
    std::int32_t reported = -1;
    FUZZ_CHECK(QuerySessionValue(text.c_str(), path.c_str(), small, &reported));
    FUZZ_CHECK(reported == length);
    const std::size_t copied = std::strlen(small);
    FUZZ_CHECK(copied == static_cast<std::size_t>(length < 15 ? length : 15) || std::memchr(value, '\0', copied) != nullptr);
    FUZZ_CHECK(std::memcmp(small, value, copied) == 0);
}

// A one-row map whose session text is `text` and whose SessionNum variable holds sessionNum.
std::vector<unsigned char> MapWithText(const std::string& text, std::int32_t sessionNum) {
    // The variable headers start right after the first slot, the one-int row after the single
    // variable header, and the text after the row's 4 bytes.
    constexpr std::size_t kVars = kHeaderSlots + kSlotSize;
    constexpr std::size_t kRow = kVars + kVarHeaderSize;
    constexpr std::size_t kText = kRow + 4;
    // The extra zero byte terminates the text, which is why the recorded text length is
    // text.size() + 1.
    std::vector<unsigned char> map(kText + text.size() + 1, 0);
    auto put = [&map](std::size_t at, std::int32_t v) { std::memcpy(map.data() + at, &v, 4); };
    put(kHeaderStatus, 1);
    put(kHeaderSessionTextVersion, 1);
    put(kHeaderSessionTextLength, static_cast<std::int32_t>(text.size() + 1));
    put(kHeaderSessionTextOffset, static_cast<std::int32_t>(kText));
    put(kHeaderVarCount, 1);
    put(kHeaderVarHeadersOffset, static_cast<std::int32_t>(kVars));
    put(kHeaderBufferCount, 1);
    put(kHeaderBufferLength, 4);
    put(kHeaderSlots + kSlotTick, 1);
    put(kHeaderSlots + kSlotRowOffset, static_cast<std::int32_t>(kRow));
    put(kVars + kVarHeaderType, kVarInt);
    put(kVars + kVarHeaderOffset, 0);
    put(kVars + kVarHeaderCount, 1);
    std::memcpy(map.data() + kVars + kVarHeaderName, "SessionNum", 10);
    put(kRow, sessionNum);
    std::memcpy(map.data() + kText, text.data(), text.size());
    return map;
}

}  // namespace

// For example, "abc\0Foo:\07" gives text "abc", path "Foo:" and session 7. Without a second NUL,
// or with a non-numeric tail, the session stays 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t textLength = strnlen(bytes, size);
    const std::string text(bytes, textLength);
    std::string path;
    std::int32_t sessionNum = 0;
    if (textLength < size) {
        const char* rest = bytes + textLength + 1;
        const std::size_t restLength = size - textLength - 1;
        path.assign(rest, strnlen(rest, restLength));
        if (path.size() < restLength) {
            const std::string number(rest + path.size() + 1, restLength - path.size() - 1);
            sessionNum = static_cast<std::int32_t>(std::strtol(number.c_str(), nullptr, 10));
        }
    }

    // An empty path is skipped, but the two fixed paths run on every input.
    if (!path.empty()) CheckFind(text, path);
    CheckFind(text, "DriverInfo:DriverCarIdx:");
    CheckFind(text, "WeekendInfo:TrackDisplayName:");

    SessionInfo direct;
    // A default-constructed record: a failed load must leave direct equal to it.
    const SessionInfo before;
    const bool loaded = LoadSessionInfoFromText(text.c_str(), sessionNum, direct);
    // Success is tied exactly to a non-negative player car index.
    FUZZ_CHECK(loaded == (direct.playerCarIdx >= 0));
    if (!loaded) FUZZ_CHECK(SameInfo(direct, before));
    FUZZ_CHECK(Terminated(direct.trackDisplayName) && Terminated(direct.carScreenName) &&
               Terminated(direct.userName) && Terminated(direct.sessionType) && Terminated(direct.eventType) &&
               Terminated(direct.trackConfigName) && Terminated(direct.trackSkies));

    // Preset so a failed search is seen to leave the buffer untouched. After a successful load,
    // the type is either unchanged or equal to the loaded session type.
    char type[256] = "keep";
    if (!FindSessionType(text.c_str(), sessionNum, type)) FUZZ_CHECK(std::strcmp(type, "keep") == 0);
    FUZZ_CHECK(Terminated(type));
    if (loaded) FUZZ_CHECK(std::strcmp(type, "keep") == 0 || std::strcmp(type, direct.sessionType) == 0);

    // The same text read through the telemetry client gives the same record.
    std::vector<unsigned char> map = MapWithText(text, sessionNum);
    // The clock is fixed at 1000 and no sleep function is given, so these calls follow only the
    // ticks written below.
    SetTelemetryPlatform(MemoryTelemetryPlatform(map.data(), map.size(), [] { return std::time_t(1000); }, nullptr));
    // The client adopts the tick it finds on linking, sizes its row on the next one and copies
    // the one after.
    WaitForData(0);
    // The first wait found tick 1. Writing 2 and then 3 into slot 0 drives the size step and then
    // the copy step.
    for (std::int32_t tick = 2; tick <= 3; ++tick) {
        std::memcpy(map.data() + kHeaderSlots + kSlotTick, &tick, sizeof tick);
        WaitForData(0);
    }
    FUZZ_CHECK(IsConnected());
    SessionInfo viaClient;
    FUZZ_CHECK(LoadSessionInfo(viaClient) == loaded);
    FUZZ_CHECK(SameInfo(viaClient, direct));
    // Restored before map is destroyed on return, so no later call reads the freed view.
    SetTelemetryPlatform(DefaultTelemetryPlatform());
    return 0;
}
