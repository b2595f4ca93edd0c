// Lap detection and the lap record (see lap_tracker.h).
#include "tracker/lap_tracker.h"

#include <cmath>

#include "kerbstone_version.h"
#include "types/saturating_cast.h"

namespace {

// Incident counts come from the simulator; a wild value must not overflow the difference.
std::int32_t IncidentsSince(std::int32_t now, std::int32_t start) {
    return SaturatingInt32(static_cast<std::int64_t>(now) - start);
}

}  // namespace

LapRecord BuildLapRecord(const SessionInfo& info, std::int32_t lapNumber, float lapTime,
                         std::int32_t incidents, std::int32_t sessionUniqueId) {
    LapRecord record;
    record.appVersion = kAppVersion;
    record.circuitName = info.trackDisplayName;
    record.driverName = info.userName;
    record.carName = info.carScreenName;
    record.lapTime = lapTime;
    record.isValid = incidents == 0;
    record.incidents = incidents;
    record.seriesId = info.seriesId;
    record.eventType = info.eventType;
    record.sessionType = info.sessionType;
    record.raceWeek = info.raceWeek;
    record.trackConfig = info.trackConfigName;
    record.skies = info.trackSkies;
    record.airTemp = info.airTemp;
    record.trackTemp = info.trackTemp;
    record.windSpeed = info.windVel;
    record.trackLength = info.trackLength;
    record.subsessionId = static_cast<std::int64_t>(sessionUniqueId);
    record.lapNumber = lapNumber;
    return record;
}

LapCheck CheckLapCompleted(LapTracker& tracker, const LapRow& row, std::int32_t playerCarIdx) {
    LapCheck check;
    // Laps count only while the camera shows the player's own car.
    if (row.camCarIdx != playerCarIdx) return check;

    const std::int32_t lap = row.lap;
    tracker.currentLap = lap;
    const std::int32_t incidentsNow = row.incidents;
    // The count goes down only when the simulator starts it again (a reset, a rewound replay):
    // the lap's incidents count from there, so they are never negative.
    if (incidentsNow < tracker.incidentsAtLapStart) tracker.incidentsAtLapStart = incidentsNow;

    // Each lap is sent once a session: when the counter has gone back (a reset, a rewound replay)
    // and rises again, the laps already sent are passed over like a decrease.
    if (lap > tracker.lastLap && tracker.lastLap > 0 && lap - 1 > tracker.highestLapRecorded) {
        const float lapTime = row.lastLapTime;
        // No usable time (none yet, or an infinite one): the lap is passed over and its
        // incidents go with the next recorded lap.
        if (lapTime > 0.0f && std::isfinite(lapTime)) {
            const std::int32_t incidents = IncidentsSince(incidentsNow, tracker.incidentsAtLapStart);
            if (incidents == 0 && (tracker.bestLapTime <= 0.0f || lapTime < tracker.bestLapTime)) {
                tracker.bestLapTime = lapTime;
            }
            check.recorded = true;
            check.lapNumber = lap - 1;
            check.lapTime = lapTime;
            check.incidents = incidents;
            tracker.incidentsAtLapStart = incidentsNow;
            tracker.highestLapRecorded = lap - 1;
        }
    }
    // A lap change that records nothing (0 to 1 after the grid or an out-lap, a lap without a
    // time, a decrease, a lap already sent) still begins a new lap: its trace starts empty, so
    // that each trace holds only the path of the lap it is sent with. The incidents still count
    // against the next recorded lap.
    check.newTrace = check.recorded || (tracker.lastLap >= 0 && lap != tracker.lastLap);
    tracker.lastLap = lap;
    return check;
}
