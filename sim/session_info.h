// Queries of the simulator's session-information text (an indented, YAML-like text) by key path,
// and SessionInfo, the record of the session values sent with each lap (the worker keeps one per
// session). Worker thread.
//
// A key path concatenates the keys from the top of the text down, each with its colon:
// "WeekendInfo:TrackDisplayName:". A key may be followed by a selector in braces that picks the
// list item whose value for that key is exactly the selector:
// "DriverInfo:Drivers:CarIdx:{5}UserName:".
#pragma once

#include <cstddef>
#include <cstdint>

struct SessionInfo {
    std::int32_t playerCarIdx = -1;
    char trackDisplayName[256] = "Unknown";
    char carScreenName[256] = "Unknown";
    char userName[256] = "Unknown";
    char sessionType[256] = "Offline";
    std::int32_t seriesId = 0;
    char eventType[64] = "N/A";
    std::int32_t raceWeek = 0;
    char trackConfigName[256] = "N/A";
    char trackSkies[64] = "N/A";
    float airTemp = 0.0f;      // degrees Celsius
    float trackTemp = 0.0f;    // degrees Celsius
    float windVel = 0.0f;      // metres per second
    float trackLength = 0.0f;  // kilometres
};

// Finds `path` in `text`, line by line. On success sets *value to the value's first byte inside
// `text` and *length to its length (not terminated; runs to the end of its line, trailing blanks
// included). With any argument null returns false and touches nothing; otherwise the outputs are
// first set to null and 0.
//
// Lines end at CR or LF; empty lines (and lines of colons only) are skipped and a last line
// without its line end is not read. A line is an indent of blanks and dashes (its depth; colons there are skipped), a key up
// to and including its first colon, blanks, and the value (the rest of the line). A line matches
// when the path starts with its key (and the key's {selector}, if the path has one, equals its
// value); the search then goes on with the rest of the path. A line shallower than the last match
// ends the search.
bool FindSessionValue(const char* text, const char* path, const char** value, std::int32_t* length);

// Looks `path` up in `text` and copies the value into `destination` (`size` bytes), cut to
// size - 1 bytes and zero-terminated. Returns whether found; *length (may be null) gets the
// value's full length. Not found (or size 0) leaves the destination untouched. Callers pass an
// array to QuerySessionValue, which supplies the size.
bool CopySessionValue(const char* text, const char* path, char* destination, std::size_t size,
                      std::int32_t* length);

template <std::size_t N>
bool QuerySessionValue(const char* text, const char* path, char (&destination)[N],
                       std::int32_t* length = nullptr) {
    return CopySessionValue(text, path, destination, N, length);
}

// The same over the telemetry client's session text: not found when the client is not connected.
bool CopyClientSessionValue(const char* path, char* destination, std::size_t size, std::int32_t* length);

template <std::size_t N>
bool QuerySessionValue(const char* path, char (&destination)[N], std::int32_t* length = nullptr) {
    return CopyClientSessionValue(path, destination, N, length);
}

// Fills `info` from `text` for the session numbered `sessionNum`. Fields whose value is absent,
// too long for a number or not a number keep their value; texts longer than their buffer are cut.
// True once playerCarIdx has been set to 0 or more; false (with `info` untouched) otherwise.
bool LoadSessionInfoFromText(const char* text, std::int32_t sessionNum, SessionInfo& info);

// The session type of the entry of the "Sessions:" list whose SessionNum is `sessionNum`. Copies
// it (zero-terminated) into `destination` (`size` bytes) and returns true, or returns false and
// leaves it untouched (also when the type does not fit). Callers use FindSessionType.
bool CopySessionType(const char* text, std::int32_t sessionNum, char* destination, std::size_t size);

template <std::size_t N>
bool FindSessionType(const char* text, std::int32_t sessionNum, char (&destination)[N]) {
    return CopySessionType(text, sessionNum, destination, N);
}

// Fills `info` from the telemetry client: one consistent copy of the session text and the
// SessionNum variable. False when there is no text or no player car index.
bool LoadSessionInfo(SessionInfo& info);
