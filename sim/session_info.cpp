// Session-text queries: the key-path search (a line scanner and a path matcher), bounded value
// copies, and the filling of SessionInfo. Worker thread.
#include "sim/session_info.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "sim/telemetry.h"

namespace {

// Holds the telemetry client's lock for a scope (released also when a copy throws).
struct ClientLock {
    ClientLock() { LockTelemetryClient(); }
    ~ClientLock() { UnlockTelemetryClient(); }
    ClientLock(const ClientLock&) = delete;
    ClientLock& operator=(const ClientLock&) = delete;
};

// atol without its undefined behaviour on overflow.
long ParseLong(const char* text) { return std::strtol(text, nullptr, 10); }

}  // namespace

namespace {

// One finished line of the text, split as FindSessionValue describes.
struct SessionLine {
    std::int32_t depth = 0;
    const char* key = nullptr;
    std::int32_t keyLength = 0;  // 0 for a line of indent only; the colon, when present, included
    const char* value = nullptr;
    std::int32_t valueLength = 0;
};

std::int32_t Length(const char* begin, const char* end) { return static_cast<std::int32_t>(end - begin); }

// Reads the next non-empty line at *cursor and moves the cursor to its line end. False when no
// finished line is left.
bool NextLine(const char** cursor, SessionLine* line) {
    const char* p = *cursor;
    const char* end = p;
    do {
        p = end + std::strspn(end, "\r\n");
        end = p + std::strcspn(p, "\r\n");
        if (*end == '\0') {
            return false;
        }
    } while (p + std::strspn(p, ":") == end);  // a line of colons only counts as empty
    line->depth = 0;
    for (; p < end && (*p == ' ' || *p == '-' || *p == ':'); ++p) {
        if (*p != ':') {
            ++line->depth;
        }
    }
    line->key = p;
    p += std::strcspn(p, ":\r\n");
    if (p < end) {
        ++p;  // the colon belongs to the key
    }
    line->keyLength = Length(line->key, p);
    while (p < end && *p == ' ') {
        ++p;
    }
    line->value = p;
    line->valueLength = Length(p, end);
    *cursor = end;
    return true;
}

// When the path at *pathPos starts with the line's key (and the selector after it, if any,
// equals the line's value), moves *pathPos past both and returns true.
bool MatchNextKey(const SessionLine& line, const char** pathPos) {
    if (line.keyLength == 0 ||
        std::strncmp(line.key, *pathPos, static_cast<std::size_t>(line.keyLength)) != 0) {
        return false;
    }
    const char* next = *pathPos + line.keyLength;
    if (*next == '{') {
        const char* selector = next + 1;
        const char* close = std::strchr(selector, '}');
        const std::size_t selectorLength = close ? static_cast<std::size_t>(close - selector) : std::strlen(selector);
        if (static_cast<std::size_t>(line.valueLength) != selectorLength ||
            std::memcmp(line.value, selector, selectorLength) != 0) {
            return false;
        }
        // Past the closing brace, or at the path's end when there is none.
        next = close ? close + 1 : selector + selectorLength;
    }
    *pathPos = next;
    return true;
}

}  // namespace

bool FindSessionValue(const char* text, const char* path, const char** value, std::int32_t* length) {
    if (text == nullptr || path == nullptr || value == nullptr || length == nullptr) {
        return false;
    }
    *value = nullptr;
    *length = 0;

    const char* cursor = text;
    const char* pathPos = path;
    std::int32_t pathDepth = 0;
    SessionLine line;
    while (NextLine(&cursor, &line)) {
        if (line.depth < pathDepth) {
            return false;  // left the block of the last matched key
        }
        if (MatchNextKey(line, &pathPos)) {
            pathDepth = line.depth;
            if (*pathPos == '\0') {
                *value = line.value;
                *length = line.valueLength;
                return true;
            }
        }
    }
    return false;
}

bool CopySessionValue(const char* text, const char* path, char* destination, std::size_t size,
                      std::int32_t* length) {
    const char* value = nullptr;
    std::int32_t valueLength = 0;
    if (destination == nullptr || size == 0 || !FindSessionValue(text, path, &value, &valueLength)) {
        return false;
    }
    const std::size_t copied = std::min(static_cast<std::size_t>(valueLength), size - 1);
    std::memcpy(destination, value, copied);
    destination[copied] = '\0';
    if (length != nullptr) {
        *length = valueLength;
    }
    return true;
}

bool CopyClientSessionValue(const char* path, char* destination, std::size_t size, std::int32_t* length) {
    ClientLock lock;
    return IsConnected() && CopySessionValue(GetSessionText(), path, destination, size, length);
}

namespace {

// The first occurrence of `needle` in [from, end), or null.
const char* FindIn(const char* from, const char* end, const char* needle) {
    const std::size_t n = std::strlen(needle);
    if (from == nullptr || from >= end || static_cast<std::size_t>(end - from) < n) {
        return nullptr;
    }
    for (const char* p = from; p + n <= end; ++p) {
        p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<std::size_t>(end - p)));
        if (p == nullptr || static_cast<std::size_t>(end - p) < n) {
            return nullptr;
        }
        if (std::memcmp(p, needle, n) == 0) {
            return p;
        }
    }
    return nullptr;
}

// A number is used only when its whole value fits the buffer.
template <std::size_t N>
bool QueryNumberText(const char* text, const char* path, char (&buffer)[N]) {
    std::int32_t length = 0;
    return QuerySessionValue(text, path, buffer, &length) && static_cast<std::size_t>(length) < N;
}

void QueryScaled(const char* text, const char* path, const char* format, float* field) {
    char buffer[64];
    float value = 0.0f;
    if (QueryNumberText(text, path, buffer) && std::sscanf(buffer, format, &value) == 1) {
        *field = value;
    }
}

}  // namespace

bool CopySessionType(const char* text, std::int32_t sessionNum, char* destination, std::size_t size) {
    if (text == nullptr || destination == nullptr || sessionNum < 0) {
        return false;
    }
    const char* end = text + std::strlen(text);
    const char* sessions = FindIn(text, end, "Sessions:");
    if (sessions == nullptr) {
        return false;
    }
    char key[32];
    std::snprintf(key, sizeof key, "SessionNum: %d", static_cast<int>(sessionNum));
    const std::size_t keyLength = std::strlen(key);
    const char* entry = FindIn(sessions, end, "- SessionNum:");
    while (entry != nullptr) {
        const char* next = FindIn(entry + 1, end, "- SessionNum:");
        const char* limit = next ? next : end;
        // The key must be the whole number: "SessionNum: 1" is not the entry "SessionNum: 12".
        bool isEntry = false;
        for (const char* hit = FindIn(entry, limit, key); hit != nullptr; hit = FindIn(hit + 1, limit, key)) {
            const char after = hit + keyLength < end ? hit[keyLength] : '\0';
            if (after < '0' || after > '9') {
                isEntry = true;
                break;
            }
        }
        if (isEntry) {
            const char* type = FindIn(entry, limit, "SessionType:");
            if (type != nullptr) {
                const char* start = type + 12;
                while (start < end && (*start == ' ' || *start == ':')) {
                    ++start;
                }
                const char* lineEnd = start;
                while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') {
                    ++lineEnd;
                }
                const std::size_t length = static_cast<std::size_t>(lineEnd - start);
                if (lineEnd < end && length < size) {
                    std::memcpy(destination, start, length);
                    destination[length] = '\0';
                    return true;
                }
            }
        }
        entry = next;
    }
    return false;
}

bool LoadSessionInfoFromText(const char* text, std::int32_t sessionNum, SessionInfo& info) {
    if (text == nullptr) {
        return false;
    }
    char carIdx[16];
    std::int32_t length = 0;
    if (!QuerySessionValue(text, "DriverInfo:DriverCarIdx:", carIdx, &length) ||
        static_cast<std::size_t>(length) >= sizeof carIdx) {
        return false;
    }
    const long playerCarIdx = ParseLong(carIdx);
    if (playerCarIdx < 0 || playerCarIdx > 2147483647L) {
        return false;
    }
    info.playerCarIdx = static_cast<std::int32_t>(playerCarIdx);

    QuerySessionValue(text, "WeekendInfo:TrackDisplayName:", info.trackDisplayName);
    char path[256];
    std::snprintf(path, sizeof path, "DriverInfo:Drivers:CarIdx:{%d}CarScreenName:", static_cast<int>(info.playerCarIdx));
    QuerySessionValue(text, path, info.carScreenName);
    std::snprintf(path, sizeof path, "DriverInfo:Drivers:CarIdx:{%d}UserName:", static_cast<int>(info.playerCarIdx));
    QuerySessionValue(text, path, info.userName);

    FindSessionType(text, sessionNum, info.sessionType);

    char number[64];
    if (QueryNumberText(text, "WeekendInfo:SeriesID:", number)) {
        info.seriesId = static_cast<std::int32_t>(ParseLong(number));
    }
    QuerySessionValue(text, "WeekendInfo:EventType:", info.eventType);
    if (QueryNumberText(text, "WeekendInfo:RaceWeek:", number)) {
        info.raceWeek = static_cast<std::int32_t>(ParseLong(number));
    }
    QuerySessionValue(text, "WeekendInfo:TrackConfigName:", info.trackConfigName);
    QuerySessionValue(text, "WeekendInfo:TrackSkies:", info.trackSkies);
    QueryScaled(text, "WeekendInfo:TrackAirTemp:", "%f C", &info.airTemp);
    QueryScaled(text, "WeekendInfo:TrackSurfaceTemp:", "%f C", &info.trackTemp);
    QueryScaled(text, "WeekendInfo:TrackWindVel:", "%f m/s", &info.windVel);
    QueryScaled(text, "WeekendInfo:TrackLength:", "%f km", &info.trackLength);
    return true;
}

bool LoadSessionInfo(SessionInfo& info) {
    // One copy of the text serves every query, so the record never mixes two versions of it; the
    // client's lock keeps CloseTelemetryMap from freeing that copy meanwhile.
    ClientLock lock;
    const char* text = GetSessionText();
    if (text == nullptr) {
        return false;
    }
    const std::int32_t sessionNum = GetVarInt(GetVarIndex("SessionNum"));
    return LoadSessionInfoFromText(text, sessionNum, info);
}
