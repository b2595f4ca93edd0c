// Scenario parsing, the track's geometry and the row-by-row player; see scenario.h.
#include "tools/sim_standin/scenario.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/telemetry.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One piece of a lap: its length along the track and whether it is driven at corner speed.
struct Segment {
    double length;
    bool corner;
};

// The eight pieces of a lap: straight, corner, straight, corner...
void Segments(const TrackShape& t, Segment out[8]) {
    // The straights along y are length - 2r and those along x are width - 2r; each corner is a
    // quarter circle of πr/2. For a circle of radius 100 both straights are 0 and each corner is
    // about 157.08.
    const double straightY = t.length - 2 * t.radius;
    const double straightX = t.width - 2 * t.radius;
    const double corner = kPi * t.radius / 2;
    out[0] = {straightY, false};
    out[1] = {corner, true};
    out[2] = {straightX, false};
    out[3] = {corner, true};
    out[4] = {straightY, false};
    out[5] = {corner, true};
    out[6] = {straightX, false};
    out[7] = {corner, true};
}

// The straight speed that makes a lap last `seconds`.
double StraightSpeed(const TrackShape& t, double seconds) {
    // Adds up the lap time at a straight speed of 1, dividing each corner by its speed factor,
    // then divides by the wanted lap time. For rounded_rect 400 200 50 with factor 0.5: the
    // straights give 800, the corners 314.16 / 0.5 = 628.3, 1428.3 in all, so a 60 s lap needs
    // about 23.8 per second.
    Segment s[8];
    Segments(t, s);
    double time = 0.0;  // seconds at a straight speed of 1
    for (const Segment& seg : s) {
        time += seg.corner ? seg.length / t.cornerSpeed : seg.length;
    }
    return time / seconds;
}

// Distance from the line after `time` seconds of a lap driven at `straightSpeed`, and the speed
// there.
double DistanceAt(const TrackShape& t, double straightSpeed, double time, double* speed) {
    // Walks the pieces and spends each one's duration. A time past the lap's end returns the full
    // perimeter at straight speed, and a zero-length piece takes no time.
    Segment s[8];
    Segments(t, s);
    double distance = 0.0;
    for (const Segment& seg : s) {
        const double v = seg.corner ? straightSpeed * t.cornerSpeed : straightSpeed;
        const double duration = v > 0 ? seg.length / v : 0.0;
        if (time <= duration) {
            *speed = v;
            return distance + v * time;
        }
        time -= duration;
        distance += seg.length;
    }
    *speed = straightSpeed;
    return distance;
}

double Wrap(double angle) {
    // Brings the angle into (-π, π]; fmod keeps the sign. For example, 7 becomes 7 - 2π ≈ 0.717
    // and -4 becomes -4 + 2π ≈ 2.283.
    angle = std::fmod(angle, 2 * kPi);
    if (angle > kPi) angle -= 2 * kPi;
    if (angle <= -kPi) angle += 2 * kPi;
    return angle;
}

std::string Trim(const std::string& s) {
    // Trims carriage returns as well, so files with CRLF endings parse.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool ReadFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    *content = ss.str();
    return true;
}

bool ToDouble(const std::string& word, double* value) {
    char* end = nullptr;
    *value = std::strtod(word.c_str(), &end);
    // The whole word must be used and the result finite, so "1e999", "inf" and "12x" are rejected.
    return end != word.c_str() && *end == '\0' && std::isfinite(*value);
}

bool ToInt(const std::string& word, std::int64_t* value) {
    char* end = nullptr;
    *value = std::strtoll(word.c_str(), &end, 10);
    // Base 10 only, the whole word, and a value that fits in 32 bits.
    return end != word.c_str() && *end == '\0' && *value >= INT32_MIN && *value <= INT32_MAX;
}

// Letters, digits, '-', '_' and '.': safe in a JSON string and in an object name unescaped.
bool PlainWord(const std::string& word) {
    if (word.empty()) return false;
    for (char ch : word)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') return false;
    return true;
}

}  // namespace

double TrackShape::Perimeter() const {
    // Two straights each way plus four quarter circles, which make one full circle.
    return 2 * (length - 2 * radius) + 2 * (width - 2 * radius) + 2 * kPi * radius;
}

TrackPoint TrackPosition(const TrackShape& t, double distance) {
    const double perimeter = t.Perimeter();
    // Negative distances wrap forward; for example, -10 on a 628.3 lap becomes 618.3.
    double d = std::fmod(distance, perimeter);
    if (d < 0) d += perimeter;
    const double r = t.radius;
    const double ly = t.length - 2 * r;
    const double wx = t.width - 2 * r;
    Segment s[8];
    Segments(t, s);
    int i = 0;
    // Stops at the last piece, so any distance left over lands in the final corner.
    while (i < 7 && d > s[i].length) {
        d -= s[i].length;
        ++i;
    }
    const double phi = r > 0 ? d / r : 0.0;
    // The lap starts at (0, 0) running along y. Each corner adds π/2 to the angle turned, which
    // ends at 2π, and the caller adds that angle to the track's heading to get the yaw.
    switch (i) {
    case 0: return {0.0, d, 0.0, false};
    case 1: return {r - r * std::cos(phi), ly + r * std::sin(phi), phi, true};
    case 2: return {r + d, ly + r, kPi / 2, false};
    case 3: return {r + wx + r * std::sin(phi), ly + r * std::cos(phi), kPi / 2 + phi, true};
    case 4: return {t.width, ly - d, kPi, false};
    case 5: return {r + wx + r * std::cos(phi), -r * std::sin(phi), kPi + phi, true};
    case 6: return {r + wx - d, -r, 3 * kPi / 2, false};
    default: return {r - r * std::sin(phi), -r * std::cos(phi), 3 * kPi / 2 + phi, true};
    }
}

// Returns -1 for a word that names no type.
int ParseVarType(const std::string& w) {
    if (w == "char") return kVarChar;
    if (w == "bool") return kVarBool;
    if (w == "int") return kVarInt;
    if (w == "bitfield") return kVarBitField;
    if (w == "float") return kVarFloat;
    if (w == "double") return kVarDouble;
    return -1;
}

bool ParseScenario(const std::string& source, const std::string& baseDir, Scenario* scenario, std::string* error) {
    // Builds into a local copy, so *scenario is only replaced when the whole source parses. It
    // starts from the realistic layout unless a layout command changes it.
    Scenario sc;
    sc.layout = RealisticMapLayout();
    std::vector<MapVariable> added;
    std::vector<std::pair<std::string, int>> retyped;
    std::istringstream lines(source);
    std::string raw;
    int lineNo = 0;
    auto fail = [&](const std::string& message) {
        *error = "line " + std::to_string(lineNo) + ": " + message;
        return false;
    };
    auto fileArg = [&](const std::string& name, std::string* text) {
        // Relative names are resolved against baseDir; only names starting with '/' count as
        // absolute. The name is never empty because it came from a word.
        const std::string path = (baseDir.empty() || name.front() == '/') ? name : baseDir + "/" + name;
        return ReadFile(path, text);
    };
    const struct {
        const char* name;
        std::size_t minArgs, maxArgs;
        bool timeline;
    } known[] = {
        {"track", 2, 4, false},     {"heading", 1, 1, false},      {"corner_speed", 1, 1, false},
        {"player", 1, 1, false},    {"var", 2, 3, false},          {"layout", 1, 1, false},
        {"session_text", 1, 1, false},
        {"session", 1, 2, true},    {"set", 2, 2, true},           {"lap_counter", 1, 1, true},
        {"lap", 1, 3, true},        {"idle", 1, 2, true},          {"camera", 1, 1, true},
        {"incident", 1, 1, true},   {"stall", 1, 2, true},         {"status_off", 1, 2, true},
        {"tick_back", 1, 1, true},  {"row_length", 1, 1, true},    {"rewrite_text", 1, 1, true},
        {"service", 1, 3, true},    {"end", 0, 0, true},
    };
    while (std::getline(lines, raw)) {
        ++lineNo;
        // Everything after '#' is a comment.
        const auto hash = raw.find('#');
        const std::string line = Trim(hash == std::string::npos ? raw : raw.substr(0, hash));
        if (line.empty()) continue;
        std::istringstream words(line);
        ScenarioCommand cmd;
        cmd.line = lineNo;
        words >> cmd.name;
        for (std::string w; words >> w;) cmd.args.push_back(w);
        bool found = false;
        bool timeline = false;
        for (const auto& k : known) {
            if (cmd.name == k.name) {
                // Checks the argument count against the command's bounds.
                if (cmd.args.size() < k.minArgs || cmd.args.size() > k.maxArgs) return fail("wrong number of arguments to " + cmd.name);
                found = true;
                timeline = k.timeline;
            }
        }
        if (!found) return fail("unknown command " + cmd.name);
        // Once a timeline command has been seen, any setup command fails.
        if (!timeline && !sc.timeline.empty()) return fail(cmd.name + " must come before the timeline");
        std::vector<double> num;
        // Every argument is also tried as a number; words become NaN, so checks like number(1) > 0
        // are false for them.
        for (std::size_t i = 0; i < cmd.args.size(); ++i) {
            double v = 0.0;
            num.push_back(ToDouble(cmd.args[i], &v) ? v : std::nan(""));
        }
        auto number = [&](std::size_t i) { return i < num.size() ? num[i] : std::nan(""); };
        if (cmd.name == "track") {
            // A circle is a square with corners of its full radius, so both straights have length
            // 0.
            if (cmd.args[0] == "circle" && cmd.args.size() == 2 && number(1) > 0) {
                sc.track.length = sc.track.width = 2 * number(1);
                sc.track.radius = number(1);
            } else if (cmd.args[0] == "rounded_rect" && cmd.args.size() == 4 && number(3) >= 0 &&
                       number(1) >= 2 * number(3) && number(2) >= 2 * number(3) && number(1) + number(2) > 0) {
                sc.track.length = number(1);
                sc.track.width = number(2);
                sc.track.radius = number(3);
            } else {
                return fail("track circle RADIUS | rounded_rect LENGTH WIDTH RADIUS (LENGTH, WIDTH >= 2 RADIUS)");
            }
        } else if (cmd.name == "heading") {
            if (std::isnan(number(0))) return fail("heading needs radians");
            sc.track.heading = number(0);
        } else if (cmd.name == "corner_speed") {
            // Written as !(x > 0) so that NaN fails as well.
            if (!(number(0) > 0)) return fail("corner_speed needs a factor above 0");
            sc.track.cornerSpeed = number(0);
        } else if (cmd.name == "player") {
            std::int64_t v = 0;
            if (!ToInt(cmd.args[0], &v)) return fail("player needs a car index");
            sc.playerCarIdx = static_cast<std::int32_t>(v);
        } else if (cmd.name == "layout") {
            // Replaces the whole layout. var commands are applied after the loop, so they hold
            // whichever order they and layout come in.
            if (cmd.args[0] == "small") sc.layout = SmallMapLayout();
            else if (cmd.args[0] == "realistic") sc.layout = RealisticMapLayout();
            else return fail("layout small | realistic");
        } else if (cmd.name == "var") {
            const int type = ParseVarType(cmd.args[1]);
            std::int64_t count = 1;
            if (type < 0) return fail("unknown type " + cmd.args[1]);
            // Counts from 0 to 4096 are allowed; Resolve still reserves one entry for a count of
            // 0.
            if (cmd.args.size() == 3 && (!ToInt(cmd.args[2], &count) || count < 0 || count > 4096)) return fail("bad count");
            if (cmd.args[0].size() > 32) return fail("variable names have at most 32 bytes");
            added.push_back({cmd.args[0], type, static_cast<std::int32_t>(count), -1});
        } else if (cmd.name == "session_text") {
            if (!fileArg(cmd.args[0], &sc.sessionText)) return fail("cannot read " + cmd.args[0]);
        } else {
            // Timeline: check the arguments now so that playing never fails.
            std::int64_t v = 0;
            const std::string& n = cmd.name;
            if (n == "rewrite_text") {
                // The file is read while parsing, and its content is kept in the command.
                if (!fileArg(cmd.args[0], &cmd.text)) return fail("cannot read " + cmd.args[0]);
            } else if (n == "set") {
                // The name is not checked here. At play time an unknown name makes SetFloat return
                // false, which is ignored.
                if (std::isnan(number(1))) return fail("set NAME NUMBER");
            } else if (n == "lap") {
                // The lap time must be above 0 and at most 36000 seconds. A second argument needs
                // a third, the word "incidents" followed by an integer.
                if (!(number(0) > 0) || number(0) > 36000) return fail("lap needs a time in seconds");
                if (cmd.args.size() == 2 || (cmd.args.size() == 3 && (cmd.args[1] != "incidents" || !ToInt(cmd.args[2], &v))))
                    return fail("lap SECONDS [incidents N]");
            } else if (n == "idle" || n == "stall" || n == "status_off") {
                // Two arguments must be "until NAME"; one must be between 0 and 36000 seconds.
                if (cmd.args.size() == 2) {
                    // The event's name goes into "Local\\NAME" and, unescaped, into the record.
                    if (cmd.args[0] != "until" || !PlainWord(cmd.args[1])) return fail(n + " SECONDS | until NAME");
                } else if (!(number(0) >= 0) || number(0) > 36000) {
                    return fail(n + " needs seconds");
                }
            } else if (n == "service") {
                // Plain words only: they are copied into the JSON record without escaping.
                for (const std::string& a : cmd.args)
                    if (!PlainWord(a)) return fail("service takes plain words (letters, digits, - _ .)");
            } else if (n == "session" || n == "lap_counter" || n == "camera" || n == "incident" || n == "tick_back" ||
                       n == "row_length") {
                for (const std::string& a : cmd.args)
                    if (!ToInt(a, &v)) return fail(n + " needs whole numbers");
                // row_length has a single argument, so v holds its value.
                if (n == "row_length" && v <= 0) return fail("row_length needs a positive size");
            }
            sc.timeline.push_back(cmd);
        }
    }
    // Retypes keep the variable's place in the list; new variables go at the end.
    for (const MapVariable& v : added) {
        bool replaced = false;
        // A retype changes every entry with that name and keeps its place; names not found are
        // appended. A second var for the same name retypes the first one.
        for (MapVariable& existing : sc.layout.variables) {
            if (existing.name == v.name) {
                existing.type = v.type;
                existing.count = v.count;
                replaced = true;
            }
        }
        if (!replaced) sc.layout.variables.push_back(v);
    }
    if (!added.empty()) {
        // The given bufferLength stays as a floor, and Resolve raises it if the repacked variables
        // need more.
        for (MapVariable& v : sc.layout.variables) v.offset = -1;  // pack again
        sc.layout.bufferLength = std::max(sc.layout.bufferLength, 0);
    }
    *scenario = sc;
    return true;
}

bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error) {
    std::string source;
    if (!ReadFile(path, &source)) {
        *error = "cannot read " + path;
        return false;
    }
    const auto slash = path.find_last_of("/\\");
    // The base directory is the file's own directory, or "." for a bare name. For "/x.txt" it is
    // empty, so names in that file are used as written.
    return ParseScenario(source, slash == std::string::npos ? "." : path.substr(0, slash), scenario, error);
}

// Holds a reference to the map, so the map must outlive the player.
ScenarioPlayer::ScenarioPlayer(const Scenario& scenario, MapWriter& map) : scenario_(scenario), map_(map) {}

void ScenarioPlayer::Begin() {
    // Called once, from the first Next. It stages the initial values and sets status to running;
    // none of them reach a row until the first PublishRow.
    begun_ = true;
    camCarIdx_ = scenario_.playerCarIdx;
    map_.SetSessionText(scenario_.sessionText);
    map_.SetInt("CamCarIdx", camCarIdx_);
    map_.SetInt("Lap", lap_);
    map_.SetInt("PlayerCarMyIncidentCount", 0);
    map_.SetFloat("YawNorth", Wrap(scenario_.track.heading));
    map_.SetStatus(true);
    const TrackShape& t = scenario_.track;
    char line[256];
    std::snprintf(line, sizeof line,
                  "{\"event\":\"start\",\"track\":{\"length\":%.3f,\"width\":%.3f,\"radius\":%.3f,\"heading\":%.6f,"
                  "\"cornerSpeed\":%.3f,\"perimeter\":%.3f},\"playerCarIdx\":%d,\"bufferLength\":%d}",
                  t.length, t.width, t.radius, t.heading, t.cornerSpeed, t.Perimeter(),
                  static_cast<int>(scenario_.playerCarIdx), static_cast<int>(map_.BufferLength()));
    records_.push_back(line);
}

void ScenarioPlayer::WriteMotion() {
    const TrackShape& t = scenario_.track;
    if (motion_ == Motion::kLap) {
        // The time of this row within the lap, as a share of the lap's rows.
        const double time = lapSeconds_ * static_cast<double>(motionRow_) / static_cast<double>(motionRows_);
        // The final row puts the car exactly on the perimeter, which TrackPosition wraps to the
        // start; a second call still fetches the speed for that row.
        distance_ = motionRow_ == motionRows_ ? t.Perimeter() : DistanceAt(t, straightSpeed_, time, &speed_);
        if (motionRow_ == motionRows_) DistanceAt(t, straightSpeed_, time, &speed_);
        // The lap's incidents are added once, halfway through; with 3600 rows that happens at row
        // 1800.
        if (!incidentsAdded_ && motionRow_ * 2 >= motionRows_) {
            incidents_ += lapIncidents_;
            incidentsAdded_ = true;
        }
    } else {
        // When no lap is running, the speed is 0 and the distance is unchanged, so the car stands
        // where it stopped.
        speed_ = 0.0;
    }
    const TrackPoint p = TrackPosition(t, distance_);
    // The final row of a lap uses a full turn, so the yaw returns to the heading, not to the angle
    // of the last corner.
    const double turned = (motion_ == Motion::kLap && motionRow_ == motionRows_) ? 2 * kPi : p.turned;
    map_.SetFloat("Speed", speed_);
    map_.SetFloat("YawNorth", Wrap(t.heading + turned));
    map_.SetInt("PlayerCarMyIncidentCount", incidents_);
}

ScenarioPlayer::Step ScenarioPlayer::PublishRow() {
    // These four are restaged for every row, so a set command on any of them is overwritten.
    map_.SetInt("Lap", lap_);
    map_.SetInt("CamCarIdx", camCarIdx_);
    map_.SetInt("SessionUniqueID", sessionUniqueId_);
    map_.SetInt("SessionNum", sessionNum_);
    // The simulator's clock: every row is one row period of it, whatever the wall-clock pace or
    // stalls.
    map_.SetFloat("SessionTime", static_cast<double>(rows_) / kRowsPerSecond);
    map_.PublishRow();
    ++rows_;
    Step s;
    s.kind = Step::kRow;
    return s;
}

bool ScenarioPlayer::StartCommand(const ScenarioCommand& c) {
    char line[256];
    // The arguments were checked while parsing, so strtoll cannot fail here.
    auto integer = [&](std::size_t i) { return static_cast<std::int32_t>(std::strtoll(c.args[i].c_str(), nullptr, 10)); };
    // Returns true only when a lap or a nonzero idle starts rows; Next ignores the result and
    // keeps reading commands.
    if (c.name == "session") {
        sessionUniqueId_ = integer(0);
        if (c.args.size() > 1) sessionNum_ = integer(1);
        std::snprintf(line, sizeof line, "{\"event\":\"session\",\"sessionUniqueId\":%d,\"sessionNum\":%d}",
                      static_cast<int>(sessionUniqueId_), static_cast<int>(sessionNum_));
        records_.push_back(line);
    } else if (c.name == "set") {
        // Writes every entry into the staged row, where the value stays for all later rows until
        // changed.
        map_.SetFloat(c.args[0], std::strtod(c.args[1].c_str(), nullptr), -1);
    } else if (c.name == "lap_counter") {
        lap_ = integer(0);
    } else if (c.name == "camera") {
        camCarIdx_ = integer(0);
        std::snprintf(line, sizeof line, "{\"event\":\"camera\",\"camCarIdx\":%d}", static_cast<int>(camCarIdx_));
        records_.push_back(line);
    } else if (c.name == "incident") {
        incidents_ += integer(0);
        map_.SetInt("PlayerCarMyIncidentCount", incidents_);
    } else if (c.name == "tick_back") {
        // Counts back from the last tick published. After tick 500, "tick_back 100" makes the next
        // tick 400 and gives every slot 399, clamped to the 32-bit range.
        const std::int32_t last = map_.NextTick() - 1;
        const std::int64_t restart = static_cast<std::int64_t>(last) - integer(0);
        const std::int32_t tick = static_cast<std::int32_t>(restart < INT32_MIN ? INT32_MIN : restart > INT32_MAX ? INT32_MAX : restart);
        for (int slot = 0; slot < map_.Layout().bufferCount; ++slot) map_.SetSlotTick(slot, tick - 1);
        map_.SetNextTick(tick);
        std::snprintf(line, sizeof line, "{\"event\":\"tick_back\",\"nextTick\":%d}", static_cast<int>(tick));
        records_.push_back(line);
    } else if (c.name == "row_length") {
        // A length beyond maxBufferLength is not applied but is still recorded, with applied
        // false.
        const bool ok = map_.ChangeBufferLength(integer(0));
        std::snprintf(line, sizeof line, "{\"event\":\"row_length\",\"bufferLength\":%d,\"applied\":%s}",
                      static_cast<int>(integer(0)), ok ? "true" : "false");
        records_.push_back(line);
    } else if (c.name == "rewrite_text") {
        map_.SetSessionText(c.text);
        std::snprintf(line, sizeof line, "{\"event\":\"rewrite_text\",\"version\":%d}", static_cast<int>(map_.SessionTextVersion()));
        records_.push_back(line);
    } else if (c.name == "service") {
        // Nothing in the map changes: the record tells whoever drives the service stand-in that
        // its behaviour changes from this row on.
        std::string event = "{\"event\":\"service\",\"args\":[";
        for (std::size_t i = 0; i < c.args.size(); ++i) event += (i ? ",\"" : "\"") + c.args[i] + "\"";
        // "row" is the number of rows published so far.
        std::snprintf(line, sizeof line, "],\"row\":%lld}", static_cast<long long>(rows_));
        records_.push_back(event + line);
    } else if (c.name == "lap") {
        motion_ = Motion::kLap;
        lapSeconds_ = std::strtod(c.args[0].c_str(), nullptr);
        lapIncidents_ = c.args.size() == 3 ? integer(2) : 0;
        incidentsAdded_ = false;
        // The number of rows is rounded and is at least 1.
        motionRows_ = std::max<std::int64_t>(1, std::llround(lapSeconds_ / kRowPeriodSeconds));
        motionRow_ = 0;
        straightSpeed_ = StraightSpeed(scenario_.track, lapSeconds_);
        distance_ = 0.0;
        return true;
    } else if (c.name == "idle") {
        motion_ = Motion::kIdle;
        motionRow_ = 0;
        if (c.args.size() == 2) {
            // Rows until the driver calls Release().
            until_ = c.args[1];
            // The idle never ends by itself; Release stops it.
            motionRows_ = INT64_MAX;
            std::snprintf(line, sizeof line, "{\"event\":\"idle\",\"until\":\"%s\"}", until_.c_str());
            records_.push_back(line);
            return true;
        }
        // A duration that rounds to zero rows starts no idle, and Next goes on to the next
        // command.
        motionRows_ = std::llround(std::strtod(c.args[0].c_str(), nullptr) / kRowPeriodSeconds);
        return motionRows_ > 0;
    }
    return false;
}

ScenarioPlayer::Step ScenarioPlayer::Next() {
    if (!begun_) Begin();
    // Restores the running status cleared by a status_off pause before anything else on the next
    // call.
    if (statusRestorePending_) {
        map_.SetStatus(true);
        statusRestorePending_ = false;
    }
    for (;;) {
        // While a lap or idle runs, each call moves it one row and returns.
        if (motion_ != Motion::kNone) {
            ++motionRow_;
            WriteMotion();
            const bool last = motionRow_ >= motionRows_;
            if (last && motion_ == Motion::kLap) {
                // The finished lap is the counter before the increment; the new lap number and
                // LapLastLapTime go out in the same row as the final position.
                const std::int32_t completed = lap_;
                ++lap_;
                map_.SetFloat("LapLastLapTime", lapSeconds_);
                char line[320];
                std::snprintf(line, sizeof line,
                              "{\"event\":\"lap\",\"lap\":%d,\"lapTime\":%.3f,\"incidents\":%d,\"sessionUniqueId\":%d,"
                              "\"camCarIdx\":%d,\"playerCarIdx\":%d,\"row\":%lld}",
                              static_cast<int>(completed), lapSeconds_, static_cast<int>(incidents_ - lapStartIncidents_),
                              static_cast<int>(sessionUniqueId_), static_cast<int>(camCarIdx_),
                              static_cast<int>(scenario_.playerCarIdx), static_cast<long long>(rows_ + 1));
                records_.push_back(line);
                lapStartIncidents_ = incidents_;
                distance_ = 0.0;
            }
            // The row step carries the name of an "until" idle, so the driver knows which name to
            // wait for.
            if (last) motion_ = Motion::kNone;
            Step row = PublishRow();
            row.until = until_;
            return row;
        }
        // Commands after "end" are never played. The first time, the status goes off and an end
        // record is written; later calls return an empty step with no record.
        if (next_ >= scenario_.timeline.size() || scenario_.timeline[next_].name == "end") {
            next_ = scenario_.timeline.size();
            if (done_) {
                return Step{};
            }
            done_ = true;
            map_.SetStatus(false);
            char line[96];
            std::snprintf(line, sizeof line, "{\"event\":\"end\",\"rows\":%lld}", static_cast<long long>(rows_));
            records_.push_back(line);
            return Step{};
        }
        const ScenarioCommand& c = scenario_.timeline[next_++];
        // Pauses publish no row; status_off also clears the running status until the next call.
        if (c.name == "stall" || c.name == "status_off") {
            Step s;
            s.kind = Step::kPause;
            char line[160];
            if (c.args.size() == 2) {
                s.until = c.args[1];
                std::snprintf(line, sizeof line, "{\"event\":\"%s\",\"until\":\"%s\"}", c.name.c_str(), s.until.c_str());
            } else {
                s.pauseSeconds = std::strtod(c.args[0].c_str(), nullptr);
                std::snprintf(line, sizeof line, "{\"event\":\"%s\",\"seconds\":%.3f}", c.name.c_str(), s.pauseSeconds);
            }
            records_.push_back(line);
            if (c.name == "status_off") {
                map_.SetStatus(false);
                statusRestorePending_ = true;
            }
            return s;
        }
        // Commands that start no motion take effect at once, and the loop reads the next one.
        StartCommand(c);
    }
}

void ScenarioPlayer::Release() {
    // Does nothing unless an "until" idle is waiting; otherwise it ends that idle, so the next
    // call goes on with the timeline.
    if (until_.empty()) return;
    until_.clear();
    motion_ = Motion::kNone;
}

std::vector<std::string> ScenarioPlayer::TakeRecords() {
    // Hands over the records gathered so far and leaves none behind.
    std::vector<std::string> out;
    out.swap(records_);
    return out;
}
