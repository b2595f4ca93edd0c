// Lap detection: recognises the player's completed laps and judges them by their incidents, and
// keeps the session's best clean lap. Pure rules over the tracker's state and the values of one
// telemetry row; the worker starts the uploads and resets the trace as the result asks.
#pragma once

#include <cstdint>

#include "service/lap_upload.h"
#include "sim/session_info.h"

struct LapTracker {
    std::int32_t currentLap = 0;           // the player's Lap as last read; shown as "Lap: %d"
    std::int32_t lastLap = -1;             // Lap at the previous check; -1: none yet
    float bestLapTime = -1.0f;             // best clean lap of the session; 0 or less: none
    std::int32_t incidentsAtLapStart = 0;  // the player's incident count when this lap began
    std::int32_t highestLapRecorded = 0;   // the highest lap number sent this session; 0: none
};

// The row's values the check reads.
struct LapRow {
    std::int32_t camCarIdx = 0;
    std::int32_t lap = 0;
    std::int32_t incidents = 0;  // PlayerCarMyIncidentCount
    float lastLapTime = 0.0f;    // LapLastLapTime
};

// What one check found. A recorded lap is sent (its trace always, its record unless the key was
// rejected) and then begins a new trace; a lap change that records nothing only begins a new trace.
struct LapCheck {
    bool recorded = false;
    bool newTrace = false;       // the trace starts afresh after this row (also when recorded)
    std::int32_t lapNumber = 0;  // of the recorded lap
    float lapTime = 0.0f;
    std::int32_t incidents = 0;  // added during the recorded lap
};

// Advances the tracker by one row of a session whose player drives car `playerCarIdx`.
LapCheck CheckLapCompleted(LapTracker& tracker, const LapRow& row, std::int32_t playerCarIdx);

// The lap record of a lap completed with the given numbers, from the session's information.
LapRecord BuildLapRecord(const SessionInfo& info, std::int32_t lapNumber, float lapTime,
                         std::int32_t incidents, std::int32_t sessionUniqueId);
