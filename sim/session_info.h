// Queries of the simulator's session-information text (an indented, YAML-like text) by key path,
// and SessionInfo, the worker's record of the session values sent with each lap. Worker thread.
//
// A key path concatenates the keys from the top of the text down, each with its colon:
// "WeekendInfo:TrackDisplayName:". A key may be followed by a selector in braces that picks the
// list item whose value for that key is exactly the selector:
// "DriverInfo:Drivers:CarIdx:{5}UserName:".
#pragma once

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

// The worker's record; LoadSessionInfo() fills it.
extern SessionInfo sessionInfo;

// Finds `path` in `text` with one left-to-right scan. On success sets *value to the value's first
// byte inside `text` and *length to its length (not terminated; runs to the end of its line,
// trailing blanks included). With any argument null returns false and touches nothing; otherwise
// the outputs are first set to null and 0.
bool FindSessionValue(const char* text, const char* path, const char** value, std::int32_t* length);

// Looks `path` up in `text` and copies at most `capacity` bytes of the value into `destination`
// (which holds capacity + 1 bytes), zero-terminated. Returns whether found; *length (may be null)
// gets the value's full length. Not found leaves the destination untouched.
bool QuerySessionValue(const char* text, const char* path, char* destination, int capacity,
                       std::int32_t* length);

// The same over the telemetry client's session text: not found when the client is not connected.
bool QuerySessionValue(const char* path, char* destination, int capacity, std::int32_t* length);

// Fills `info` from `text` for the session numbered `sessionNum`. Fields whose value is absent,
// too long for a number or not a number keep their value; texts longer than their buffer are cut.
// True once playerCarIdx has been set to 0 or more; false (with `info` untouched) otherwise.
bool LoadSessionInfoFromText(const char* text, std::int32_t sessionNum, SessionInfo& info);

// The session type of the entry of the "Sessions:" list whose SessionNum is `sessionNum`. Copies
// it (zero-terminated) into `destination` (256 bytes) and returns true, or returns false and leaves
// it untouched.
bool FindSessionType(const char* text, std::int32_t sessionNum, char* destination);

// Fills `info` from the telemetry client: one consistent copy of the session text and the
// SessionNum variable. False when there is no text or no player car index.
bool LoadSessionInfo(SessionInfo& info);

// LoadSessionInfo(sessionInfo).
bool LoadSessionInfo();
