// Lap detection and the lap record (see lap_tracker.h).
#include "tracker/lap_tracker.h"

#include <cmath>

#include "service/service_status.h"
#include "kerbstone_version.h"
#include "types/saturating_cast.h"
#include "sim/session_info.h"
#include "tracker/trace_sampling.h"
#include "tracker/tracker_links.h"
#include "tracker/worker.h"

LapTracker lapTracker;

namespace {

// Incident counts come from the simulator; a wild value must not overflow the difference.
std::int32_t IncidentsSince(std::int32_t now, std::int32_t start) {
    return SaturatingInt32(static_cast<std::int64_t>(now) - start);
}

}  // namespace

LapRecord BuildLapRecord(std::int32_t lapNumber, float lapTime, std::int32_t incidents,
                         std::int32_t sessionUniqueId) {
    const SessionInfo& info = sessionInfo;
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

void CheckLapCompleted() {
    // Laps count only while the camera shows the player's own car.
    if (ReadTelemetryInt("CamCarIdx") != sessionInfo.playerCarIdx) return;

    const std::int32_t lap = ReadTelemetryInt("Lap");
    lapTracker.currentLap = lap;
    const std::int32_t incidentsNow = ReadTelemetryInt("PlayerCarMyIncidentCount");
    // The count goes down only when the simulator starts it again (a reset, a rewound replay):
    // the lap's incidents count from there, so they are never negative.
    if (incidentsNow < lapTracker.incidentsAtLapStart) lapTracker.incidentsAtLapStart = incidentsNow;

    bool recorded = false;
    // Each lap is sent once a session: when the counter has gone back (a reset, a rewound replay)
    // and rises again, the laps already sent are passed over like a decrease.
    if (lap > lapTracker.lastLap && lapTracker.lastLap > 0 && lap - 1 > lapTracker.highestLapRecorded) {
        const float lapTime = ReadTelemetryFloat("LapLastLapTime");
        // No usable time (none yet, or an infinite one): the lap is passed over and its samples
        // and incidents go with the next recorded lap.
        if (lapTime > 0.0f && std::isfinite(lapTime)) {
            const std::int32_t incidents = IncidentsSince(incidentsNow, lapTracker.incidentsAtLapStart);
            if (incidents == 0 && (lapTracker.bestLapTime <= 0.0f || lapTime < lapTracker.bestLapTime)) {
                lapTracker.bestLapTime = lapTime;
            }
            const std::int32_t sessionUniqueId = workerState.sessionUniqueId;
            trackerLinks.startTraceUpload(static_cast<std::int64_t>(sessionUniqueId), lap - 1, lapTime);
            // Handed over unless the service rejected the key: while the key is unchecked or a
            // mandatory update is pending the record waits in the outbox, so a lap driven
            // offline is not lost.
            if (authState.load() != kAuthFailed) {
                trackerLinks.startLapUpload(BuildLapRecord(lap - 1, lapTime, incidents, sessionUniqueId));
            }
            lapTracker.incidentsAtLapStart = incidentsNow;
            lapTracker.highestLapRecorded = lap - 1;
            ResetTrace();
            recorded = true;
        }
    }
    // A lap change that records nothing (0 to 1 after the grid or an out-lap, a lap without a
    // time, a decrease, a lap already sent) still begins a new lap: its trace starts empty, so
    // that each trace holds only the path of the lap it is sent with. The incidents still count
    // against the next recorded lap.
    if (!recorded && lapTracker.lastLap >= 0 && lap != lapTracker.lastLap) ResetTrace();
    lapTracker.lastLap = lap;
}
