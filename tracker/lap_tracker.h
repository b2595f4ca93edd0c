// Lap detection: recognises the player's completed laps, judges them by their incidents, keeps
// the session's best clean lap and starts the uploads of each recorded lap. Worker thread only.
#pragma once

#include <cstdint>

#include "service/lap_upload.h"

struct LapTracker {
    std::int32_t currentLap = 0;           // the player's Lap as last read; shown as "Lap: %d"
    std::int32_t lastLap = -1;             // Lap at the previous check; -1: none yet
    float bestLapTime = -1.0f;             // best clean lap of the session; 0 or less: none
    std::int32_t incidentsAtLapStart = 0;  // the player's incident count when this lap began
    std::int32_t highestLapRecorded = 0;   // the highest lap number sent this session; 0: none
};

extern LapTracker lapTracker;

// Looks at the newest row for a completed lap; when there is one, starts its trace upload, its
// lap record upload (only while the key is verified and no mandatory update is pending), moves
// the incident baseline and resets the trace.
void CheckLapCompleted();

// The lap record of a lap completed with the given numbers, from the session's information.
LapRecord BuildLapRecord(std::int32_t lapNumber, float lapTime, std::int32_t incidents,
                         std::int32_t sessionUniqueId);
