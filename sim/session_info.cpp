// Session-text queries: the single-scan key-path search, bounded value copies, and the filling of
// SessionInfo. Worker thread.
#include "sim/session_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "sim/telemetry.h"

SessionInfo sessionInfo;

namespace {

enum class Mode { Indent, Key, KeySep, Value, LineEnd };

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

bool FindSessionValue(const char* text, const char* path, const char** value, std::int32_t* length) {
    if (text == nullptr || path == nullptr || value == nullptr || length == nullptr) {
        return false;
    }
    *value = nullptr;
    *length = 0;

    Mode mode = Mode::Indent;
    std::int32_t depth = 0;
    std::int32_t keyLen = 0;
    std::int32_t valueLen = 0;
    const char* keyStart = text;
    const char* valueStart = text;
    const char* pathPos = path;
    std::int32_t pathDepth = 0;

    for (const char* p = text; *p != '\0'; ++p) {
        const char ch = *p;
        if (ch == '\n' || ch == '\r') {
            if (mode == Mode::LineEnd) {
                continue;
            }
            // End of a line: does it match the next key of the path?
            if (depth < pathDepth) {
                return false;  // left the block of the last matched key
            }
            if (keyLen > 0 && std::strncmp(keyStart, pathPos, static_cast<std::size_t>(keyLen)) == 0) {
                const char* next = pathPos + keyLen;
                bool matches = true;
                if (*next == '{') {
                    const char* selector = next + 1;
                    const char* close = std::strchr(selector, '}');
                    const std::size_t selectorLen = close ? static_cast<std::size_t>(close - selector) : std::strlen(selector);
                    matches = static_cast<std::size_t>(valueLen) == selectorLen &&
                              std::memcmp(valueStart, selector, selectorLen) == 0;
                    // Past the closing brace, or at the path's end when there is none.
                    next = close ? close + 1 : selector + selectorLen;
                }
                if (matches) {
                    pathPos = next;
                    pathDepth = depth;
                    if (*pathPos == '\0') {
                        *value = valueStart;
                        *length = valueLen;
                        return true;
                    }
                }
            }
            depth = 0;
            keyLen = 0;
            valueLen = 0;
            mode = Mode::LineEnd;
            continue;
        }
        // Inside a key or a value every byte but a colon (keys) or a line end counts alike:
        // take the whole run at once. Same result as the byte-by-byte table, much faster on the
        // long texts of big sessions.
        if (mode == Mode::Value && ch != ':') {
            const std::size_t run = std::strcspn(p, "\r\n");
            valueLen += static_cast<std::int32_t>(run);
            p += run - 1;
            continue;
        }
        if (mode == Mode::Key && ch != ':') {
            const std::size_t run = std::strcspn(p, ":\r\n");
            keyLen += static_cast<std::int32_t>(run);
            p += run - 1;
            continue;
        }
        if ((mode == Mode::LineEnd || mode == Mode::Indent) && (ch == ' ' || ch == '-')) {
            const std::size_t run = std::strspn(p, " -");
            mode = Mode::Indent;
            depth += static_cast<std::int32_t>(run);
            p += run - 1;
            continue;
        }
        switch (ch) {
        case ' ':
            if (mode == Mode::LineEnd || mode == Mode::Indent) {
                mode = Mode::Indent;
                ++depth;
            } else if (mode == Mode::Key) {
                ++keyLen;
            } else if (mode == Mode::Value) {
                ++valueLen;
            }
            break;
        case '-':
            if (mode == Mode::LineEnd || mode == Mode::Indent) {
                mode = Mode::Indent;
                ++depth;
            } else if (mode == Mode::Key) {
                ++keyLen;
            } else if (mode == Mode::KeySep) {
                mode = Mode::Value;  // a value may begin with a dash, as a negative number does
                valueStart = p;
                valueLen = 1;
            } else {
                ++valueLen;
            }
            break;
        case ':':
            if (mode == Mode::Key) {
                mode = Mode::KeySep;
                ++keyLen;  // the colon belongs to the key
            } else if (mode == Mode::KeySep) {
                // "Key::x": the value starts at the second colon, which it includes.
                mode = Mode::Value;
                valueStart = p;
                valueLen = 1;
            } else if (mode == Mode::Value) {
                ++valueLen;
            }
            break;
        default:
            if (mode == Mode::Indent || mode == Mode::LineEnd) {
                mode = Mode::Key;
                keyStart = p;
                keyLen = 1;
            } else if (mode == Mode::KeySep) {
                mode = Mode::Value;
                valueStart = p;
                valueLen = 1;
            } else if (mode == Mode::Key) {
                ++keyLen;
            } else {
                ++valueLen;
            }
            break;
        }
    }
    return false;
}

bool QuerySessionValue(const char* text, const char* path, char* destination, int capacity,
                       std::int32_t* length) {
    const char* value = nullptr;
    std::int32_t valueLength = 0;
    if (destination == nullptr || capacity < 0 || !FindSessionValue(text, path, &value, &valueLength)) {
        return false;
    }
    const std::size_t copied = static_cast<std::size_t>(valueLength < capacity ? valueLength : capacity);
    std::memcpy(destination, value, copied);
    destination[copied] = '\0';
    if (length != nullptr) {
        *length = valueLength;
    }
    return true;
}

bool QuerySessionValue(const char* path, char* destination, int capacity, std::int32_t* length) {
    ClientLock lock;
    return IsConnected() && QuerySessionValue(GetSessionText(), path, destination, capacity, length);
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
bool QueryNumberText(const char* text, const char* path, char (&buffer)[64]) {
    std::int32_t length = 0;
    return QuerySessionValue(text, path, buffer, 63, &length) && length <= 63;
}

void QueryScaled(const char* text, const char* path, const char* format, float* field) {
    char buffer[64];
    float value = 0.0f;
    if (QueryNumberText(text, path, buffer) && std::sscanf(buffer, format, &value) == 1) {
        *field = value;
    }
}

}  // namespace

bool FindSessionType(const char* text, std::int32_t sessionNum, char* destination) {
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
                if (lineEnd < end && length < 256) {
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
    if (!QuerySessionValue(text, "DriverInfo:DriverCarIdx:", carIdx, 15, &length) || length > 15) {
        return false;
    }
    const long playerCarIdx = ParseLong(carIdx);
    if (playerCarIdx < 0 || playerCarIdx > 2147483647L) {
        return false;
    }
    info.playerCarIdx = static_cast<std::int32_t>(playerCarIdx);

    QuerySessionValue(text, "WeekendInfo:TrackDisplayName:", info.trackDisplayName, 255, nullptr);
    char path[256];
    std::snprintf(path, sizeof path, "DriverInfo:Drivers:CarIdx:{%d}CarScreenName:", static_cast<int>(info.playerCarIdx));
    QuerySessionValue(text, path, info.carScreenName, 255, nullptr);
    std::snprintf(path, sizeof path, "DriverInfo:Drivers:CarIdx:{%d}UserName:", static_cast<int>(info.playerCarIdx));
    QuerySessionValue(text, path, info.userName, 255, nullptr);

    FindSessionType(text, sessionNum, info.sessionType);

    char number[64];
    if (QueryNumberText(text, "WeekendInfo:SeriesID:", number)) {
        info.seriesId = static_cast<std::int32_t>(ParseLong(number));
    }
    QuerySessionValue(text, "WeekendInfo:EventType:", info.eventType, 63, nullptr);
    if (QueryNumberText(text, "WeekendInfo:RaceWeek:", number)) {
        info.raceWeek = static_cast<std::int32_t>(ParseLong(number));
    }
    QuerySessionValue(text, "WeekendInfo:TrackConfigName:", info.trackConfigName, 255, nullptr);
    QuerySessionValue(text, "WeekendInfo:TrackSkies:", info.trackSkies, 63, nullptr);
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

bool LoadSessionInfo() { return LoadSessionInfo(sessionInfo); }
