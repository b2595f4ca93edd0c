// Scenarios of the simulator stand-in: the text format, the track the car drives, and the player
// that turns a scenario into map writes one row at a time. Portable; the Windows program
// (sim_standin_win32.cpp) only adds the named mapping, the event and the pacing.
//
// Format: one command per line, words separated by blanks, '#' starts a comment. Setup commands
// (before the first timeline command):
//   track rounded_rect LENGTH WIDTH RADIUS   metres; LENGTH along the start heading (default 800 400 60)
//   track circle RADIUS                      the same as rounded_rect 2R 2R R
//   heading RADIANS                          YawNorth on the start line (default 0)
//   corner_speed FACTOR                      corner speed / straight speed (default 1)
//   player CARIDX                            the player's car index (default 0); the camera starts on it
//   var NAME TYPE [COUNT]                    add a variable or retype one (char bool int bitfield float double)
//   layout small|realistic                   the map's variable set (default realistic)
//   session_text FILE                        the session text (path relative to the scenario file)
// Timeline commands (in order; each row is one row period, 1/60 s, of simulator time):
//   session ID [NUM]          SessionUniqueID (and SessionNum) from now on
//   set NAME VALUE            any variable, from now on
//   lap_counter N             Lap := N
//   lap SECONDS [incidents N] one lap from the line round the track; on the last row Lap += 1 and
//                             LapLastLapTime := SECONDS; N incidents are added at half distance
//   idle SECONDS              stand still (Speed 0) for SECONDS of rows
//   idle until NAME           stand still, rows going on, until the named event is set (below)
//   camera CARIDX             CamCarIdx := CARIDX
//   incident N                PlayerCarMyIncidentCount += N now
//   stall SECONDS             no rows for SECONDS of wall time, status bit kept set
//   status_off SECONDS        status bit cleared (no rows) for SECONDS of wall time, then set again
//   stall until NAME, status_off until NAME
//                             the same until the named event is set
//   tick_back N               every buffer's tick restarts N below the last tick (as after a restart)
//   row_length BYTES          bufferLength := BYTES (variables keep their offsets)
//   rewrite_text FILE         the session text is rewritten and its version raised
//   service MODE [ARGS]       nothing in the map; records {"event":"service","args":[...],"row":N}
//                             for the test that drives the service stand-in (tests/acceptance)
//   end                       stop here (optional)
// "until NAME": a test that reads the map holds the scenario where it must see something (a
// disconnection, a lap) and lets it go on by setting the event "Local\NAME" (manual reset), so what
// it checks does not depend on how fast a busy machine lets it read. NAME is a plain word.
//
// The track (lap frame: origin on the start line, +y along the start heading, +x to its right,
// metres): the car drives clockwise round a rectangle of LENGTH (along y) by WIDTH (along x) whose
// corners are quarter circles of RADIUS. Straight 1 runs from (0, 0) to (0, LENGTH - 2R); the
// rectangle spans x in [0, WIDTH], y in [-R, LENGTH - R]; the perimeter is
// 2 (LENGTH - 2R) + 2 (WIDTH - 2R) + 2 pi R. YawNorth = heading + the angle turned so far (right
// turns increase it), wrapped to (-pi, pi]. Speed is constant on the straights and FACTOR times
// that in the corners, chosen so the lap takes exactly SECONDS. A dead-reckoned trace (x += sin(h) d,
// y += cos(h) d with h = YawNorth - YawNorth at the line) therefore follows TrackPosition().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim_standin/map_writer.h"

struct TrackShape {
    double length = 800.0;
    double width = 400.0;
    double radius = 60.0;
    double heading = 0.0;      // YawNorth on the start line
    double cornerSpeed = 1.0;  // corner speed / straight speed

    double Perimeter() const;
};

// Where the car is after driving `distance` metres from the line (any distance; whole laps wrap):
// position in the lap frame and the angle turned so far (0 on straight 1, pi/2 on straight 2...).
struct TrackPoint {
    double x;
    double y;
    double turned;
    bool inCorner;
};
TrackPoint TrackPosition(const TrackShape& track, double distance);

struct ScenarioCommand {
    std::string name;               // as written: "lap", "stall", ...
    std::vector<std::string> args;  // the words after it
    int line = 0;
    std::string text;               // a session text read for session_text / rewrite_text
};

struct Scenario {
    TrackShape track;
    MapLayout layout;
    std::int32_t playerCarIdx = 0;
    std::string sessionText;
    std::vector<ScenarioCommand> timeline;
};

// Parses `source`; files named in it are read relative to `baseDir`. On failure returns false with
// a message naming the line.
bool ParseScenario(const std::string& source, const std::string& baseDir, Scenario* scenario, std::string* error);
bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error);

// Plays a scenario into a map writer, one step per call.
class ScenarioPlayer {
public:
    struct Step {
        enum Kind { kRow, kPause, kDone } kind = kDone;
        double pauseSeconds = 0.0;  // kPause: wall time to wait before the next call
        // The event of an "until" command, else empty. kPause: wait until it is set instead of
        // pauseSeconds. kRow (idle until): call Release() once it is set, and the idle ends.
        std::string until;
    };

    ScenarioPlayer(const Scenario& scenario, MapWriter& map);

    // kRow: a row was published (signal the event, wait 1/rate). kPause: wait pauseSeconds of wall
    // time (the status bit is as the command left it). kDone: the scenario is over; the status bit
    // has been cleared.
    Step Next();

    // Ends an "idle until" in progress: the next call goes on with the command after it.
    void Release();

    // JSON lines describing what was played since the last call ("start", "session", "lap", ...).
    std::vector<std::string> TakeRecords();

    std::int64_t RowsPublished() const { return rows_; }

private:
    void Begin();
    bool StartCommand(const ScenarioCommand& command);  // false: nothing to publish for it
    void WriteMotion();
    Step PublishRow();

    const Scenario& scenario_;
    MapWriter& map_;
    std::vector<std::string> records_;
    std::size_t next_ = 0;
    bool begun_ = false;
    bool done_ = false;
    bool statusRestorePending_ = false;
    std::string until_;  // the event that ends the idle in progress, if it was written "until"
    // The command in progress that spans rows.
    enum class Motion { kNone, kLap, kIdle } motion_ = Motion::kNone;
    std::int64_t motionRows_ = 0;
    std::int64_t motionRow_ = 0;
    double lapSeconds_ = 0.0;
    int lapIncidents_ = 0;
    bool incidentsAdded_ = false;
    double straightSpeed_ = 0.0;
    // Car and session state.
    double distance_ = 0.0;  // metres from the line within the current lap
    double speed_ = 0.0;
    std::int32_t lap_ = 0;
    std::int32_t incidents_ = 0;
    std::int32_t lapStartIncidents_ = 0;
    std::int32_t camCarIdx_ = 0;
    std::int32_t sessionUniqueId_ = 0;
    std::int32_t sessionNum_ = 0;
    std::int64_t rows_ = 0;
};

// The type code of a type word (char bool int bitfield float double), or -1.
int ParseVarType(const std::string& word);
