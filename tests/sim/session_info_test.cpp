// Session-text queries over small texts and over three texts as the simulator wrote them.
#include "sim/session_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Drivers are listed as 0, 12, 3 to test whole-value matching and list order. The WeekendInfo
// lines add a trailing blank, a dashed and spaced key, a double colon and an empty value.
const char* const kDrivers =
    "DriverInfo:\n"
    " DriverCarIdx: 3\n"
    " Drivers:\n"
    " - CarIdx: 0\n"
    "   UserName: Pace Car\n"
    " - CarIdx: 12\n"
    "   UserName: Twelve\n"
    " - CarIdx: 3\n"
    "   UserName: Jo Smith\n"
    "WeekendInfo:\n"
    " TrackAirTemp: 25.56 C\n"
    " TrackName: spaced  \n"
    " Track-Dash Key: -12\n"
    " Weird::x\n"
    " Empty:\n";

// Length starts at -1 and value at nullptr, so a miss must set length to 0 and leave value null.
// "(not found)" stands for a miss in the cases.
std::string Find(const char* text, const char* path) {
    const char* value = nullptr;
    std::int32_t length = -1;
    if (!FindSessionValue(text, path, &value, &length)) {
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(length, 0);
        return "(not found)";
    }
    return std::string(value, static_cast<std::size_t>(length));
}

TEST(FindSessionValue, PathsAndSelectors) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // A path is a chain of keys, each ending in a colon. "{N}" after a key picks the list entry
    // whose value for that key is exactly N. The keys after it are searched inside that entry.
    const Case cases[] = {
        {"DriverInfo:Drivers:CarIdx:{3}UserName:", "Jo Smith"},
        {"DriverInfo:DriverCarIdx:", "3"},
        {"DriverInfo:Drivers:CarIdx:{7}UserName:", "(not found)"},
        {"DriverInfo:Drivers:CarIdx:{1}UserName:", "(not found)"},  // whole values: 1 is not 12
        {"DriverInfo:Drivers:CarIdx:{12}UserName:", "Twelve"},
        {"DriverInfo:Drivers:CarIdx:{0}UserName:", "Pace Car"},
        {"WeekendInfo:TrackAirTemp:", "25.56 C"},
        {"WeekendInfo:TrackName:", "spaced  "},      // trailing blanks belong to the value
        {"WeekendInfo:Track-Dash Key:", "-12"},      // dashes and blanks inside keys; negative value
        {"WeekendInfo:Weird:", ":x"},                // "Key::x": the value starts at the second colon
        {"WeekendInfo:Empty:", ""},
        {"WeekendInfo:", ""},
        {"DriverCarIdx:", "3"},                      // a deeper line may match the path's first key
        {"DriverInfo:Drivers:TrackAirTemp:", "(not found)"},  // left the block at WeekendInfo:
        {"DriverInfo:Drivers:CarIdx:{3", "3"},       // unclosed selector: runs to the path's end
        {"DriverInfo:Drivers:CarIdx:{3}", "3"},                // the path ends after the selector
        {"WeekendInfo:TrackAirTemp", "(not found)"},           // the colon is part of the key
        {"", "(not found)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Find(kDrivers, c.path), c.expected) << c.path;
    }
}

TEST(FindSessionValue, LineEndsAndTheLastLine) {
    // The CRLF is not part of the value: the result is "two", not "two\r".
    EXPECT_EQ(Find("A:\r\n B: one\r\n C: two\r\n", "A:C:"), "two");
    // Extra CRs and empty lines between keys are skipped.
    EXPECT_EQ(Find("A:\r\r\n\n B: one\r\n", "A:B:"), "one");
    EXPECT_EQ(Find("A:\n B: no line end", "A:B:"), "(not found)");  // only finished lines count
    EXPECT_EQ(Find("", "A:"), "(not found)");
    // A match only narrows the search: a later line at the same depth may match the next key.
    EXPECT_EQ(Find("A:\n X:\n  Y: 1\n B: 2\n", "A:X:B:"), "2");
    // A line of colons only is an empty line: it does not end the block. Colons in an indent are
    // skipped without counting toward the depth.
    EXPECT_EQ(Find("A:\n B:\n  C: 1\n:\n::\n  D: 2\n", "A:B:D:"), "2");
    EXPECT_EQ(Find("A:\n B:\n  C: 1\n: \n  D: 2\n", "A:B:D:"), "2");       // one blank: depth 1
    EXPECT_EQ(Find("A:\n B:\n  C: 1\n:x: 3\n  D: 2\n", "A:B:D:"), "(not found)");  // depth 0
    // The indent ":  " has one colon and two blanks. The colon is skipped and the two blanks give
    // depth 2, which places D under B.
    EXPECT_EQ(Find("A:\n B:\n:  D: 2\n", "A:B:D:"), "2");
}

// A null text or path returns false. The output pointers that are given keep their values.
TEST(FindSessionValue, NullArgumentsTouchNothing) {
    const char* value = "keep";
    std::int32_t length = 99;
    EXPECT_FALSE(FindSessionValue(nullptr, "A:", &value, &length));
    EXPECT_FALSE(FindSessionValue("A: 1\n", nullptr, &value, &length));
    EXPECT_FALSE(FindSessionValue("A: 1\n", "A:", nullptr, &length));
    EXPECT_STREQ(value, "keep");
    EXPECT_EQ(length, 99);
    // A null length also returns false and leaves value as it was.
    EXPECT_FALSE(FindSessionValue("A: 1\n", "A:", &value, nullptr));
    EXPECT_STREQ(value, "keep");
}

// The 5-byte buffer takes 4 characters and a NUL, giving "Jo S", while length reports all 8
// characters of "Jo Smith". A miss leaves the buffer unchanged.
TEST(QuerySessionValue, CopiesAtMostTheCapacityAndReportsTheFullLength) {
    char buffer[5];
    std::memset(buffer, '#', sizeof buffer);
    std::int32_t length = 0;
    EXPECT_TRUE(QuerySessionValue(kDrivers, "DriverInfo:Drivers:CarIdx:{3}UserName:", buffer, &length));
    EXPECT_STREQ(buffer, "Jo S");
    EXPECT_EQ(length, 8);
    std::strcpy(buffer, "same");
    EXPECT_FALSE(QuerySessionValue(kDrivers, "Nope:", buffer, &length));
    EXPECT_STREQ(buffer, "same");
}

// The array's own size bounds every copy: a value of size - 1 bytes fits whole, a longer one is
// cut to it, and the bytes after the array are never written.
TEST(QuerySessionValue, TheArraySizeBoundsTheCopy) {
    // Both members are char arrays, so guard follows field and catches any write past it.
    struct Guarded {
        char field[16];
        char guard[8];
    };
    struct Case {
        std::size_t valueLength;
        std::size_t kept;
    };
    // Pairs of value length and characters kept. Up to 15 characters fit a 16-byte field with its
    // NUL; 16 or more are cut to 15 while length still reports the full value.
    const Case cases[] = {{0, 0}, {14, 14}, {15, 15}, {16, 15}, {300, 15}};
    for (const Case& c : cases) {
        const std::string text = "A:\n B: " + std::string(c.valueLength, 'v') + "\n";
        Guarded g;
        // Every byte starts as '#', so any stray write into guard shows.
        std::memset(&g, '#', sizeof g);
        std::int32_t length = -1;
        ASSERT_TRUE(QuerySessionValue(text.c_str(), "A:B:", g.field, &length)) << c.valueLength;
        EXPECT_EQ(length, static_cast<std::int32_t>(c.valueLength));
        EXPECT_EQ(std::string(g.field), std::string(c.kept, 'v'));
        EXPECT_EQ(std::string(g.guard, sizeof g.guard), std::string(sizeof g.guard, '#')) << c.valueLength;
    }
    // A session type that fills the array to its last byte is refused, not cut.
    const std::string text = "Sessions:\n - SessionNum: 0\n   SessionType: " + std::string(15, 'T') + "\n";
    const std::string longer = "Sessions:\n - SessionNum: 0\n   SessionType: " + std::string(16, 'T') + "\n";
    Guarded g;
    std::memset(&g, '#', sizeof g);
    // A 16-character type would need 17 bytes with its NUL. FindSessionType returns false rather
    // than cutting it, and guard stays untouched.
    EXPECT_FALSE(FindSessionType(longer.c_str(), 0, g.field));
    EXPECT_EQ(std::string(g.guard, sizeof g.guard), std::string(sizeof g.guard, '#'));
    ASSERT_TRUE(FindSessionType(text.c_str(), 0, g.field));
    EXPECT_EQ(std::string(g.field), std::string(15, 'T'));
    EXPECT_EQ(std::string(g.guard, sizeof g.guard), std::string(sizeof g.guard, '#'));
}

// Session 12 is listed before session 2 to test whole-number matching. SeriesID has 69 digits and
// TrackSurfaceTemp is "N/A"; neither can be taken as a number.
const char* const kWeekend =
    "WeekendInfo:\n"
    " TrackDisplayName: Test Ring\n"
    " TrackAirTemp: 25.56 C\n"
    " TrackSurfaceTemp: N/A\n"
    " TrackWindVel: 2.50 m/s\n"
    " TrackLength: 1.25 km\n"
    " SeriesID: 123456789012345678901234567890123456789012345678901234567890123456789\n"
    " RaceWeek: 4\n"
    " EventType: Race\n"
    "SessionInfo:\n"
    " Sessions:\n"
    " - SessionNum: 0\n"
    "   SessionType: Practice\n"
    " - SessionNum: 1\n"
    "   SessionType: Qualify\n"
    " - SessionNum: 12\n"
    "   SessionType: Heat\n"
    " - SessionNum: 2\n"
    "   SessionType: Race\n"
    "DriverInfo:\n"
    " DriverCarIdx: 1\n"
    " Drivers:\n"
    " - CarIdx: 1\n"
    "   UserName: Jo Smith\n";

// trackTemp and seriesId are preset so the test can see that a value that cannot be read leaves
// its field as it was.
TEST(LoadSessionInfo, FillsFieldsAndLeavesAbsentOnesAlone) {
    SessionInfo info;
    info.trackTemp = 7.5f;
    info.seriesId = 42;
    ASSERT_TRUE(LoadSessionInfoFromText(kWeekend, 2, info));
    EXPECT_EQ(info.playerCarIdx, 1);
    EXPECT_STREQ(info.trackDisplayName, "Test Ring");
    EXPECT_STREQ(info.userName, "Jo Smith");
    EXPECT_STREQ(info.carScreenName, "Unknown");  // absent
    EXPECT_STREQ(info.sessionType, "Race");
    EXPECT_STREQ(info.eventType, "Race");
    // The text has no TrackConfigName either, yet the expected value is "N/A" rather than
    // "Unknown".
    EXPECT_STREQ(info.trackConfigName, "N/A");
    EXPECT_FLOAT_EQ(info.airTemp, 25.56f);
    EXPECT_FLOAT_EQ(info.trackTemp, 7.5f);  // 'N/A' is not a number
    EXPECT_FLOAT_EQ(info.windVel, 2.5f);
    EXPECT_FLOAT_EQ(info.trackLength, 1.25f);
    EXPECT_EQ(info.seriesId, 42);  // too long for its buffer
    EXPECT_EQ(info.raceWeek, 4);
}

// Entries are matched on the whole SessionNum value. A number with no entry, including -1, leaves
// the array as it was.
TEST(LoadSessionInfo, SessionTypeWalk) {
    struct Case {
        std::int32_t sessionNum;
        const char* expected;
    };
    const Case cases[] = {
        {0, "Practice"}, {1, "Qualify"}, {2, "Race"}, {12, "Heat"},
        {5, "Before"},   // no such entry: the previous value stays
        {-1, "Before"},
    };
    for (const Case& c : cases) {
        char type[256] = "Before";
        FindSessionType(kWeekend, c.sessionNum, type);
        EXPECT_STREQ(type, c.expected) << c.sessionNum;
    }
    // "SessionNum: 1" must not pick the entry of session 12.
    const char* noOne = "Sessions:\n - SessionNum: 12\n   SessionType: Heat\n - SessionNum: 1\n   SessionType: Qualify\n";
    char type[256] = "Before";
    EXPECT_TRUE(FindSessionType(noOne, 1, type));
    EXPECT_STREQ(type, "Qualify");

    // A type of 256 bytes or more, or one without a line end, is not taken.
    std::string longType = "Sessions:\n - SessionNum: 0\n   SessionType: " + std::string(256, 'R') + "\n";
    std::string last = "Sessions:\n - SessionNum: 0\n   SessionType: Race";
    // The extra colon after SessionType and the CRLF are not part of the result. 255 characters
    // plus the NUL exactly fill the 256-byte array.
    std::string fits = "Sessions:\n - SessionNum: 0\n   SessionType:: " + std::string(255, 'R') + "\r\n";
    std::strcpy(type, "Before");
    // 256 characters would need 257 bytes with the NUL.
    EXPECT_FALSE(FindSessionType(longType.c_str(), 0, type));
    EXPECT_FALSE(FindSessionType(last.c_str(), 0, type));
    EXPECT_STREQ(type, "Before");
    EXPECT_TRUE(FindSessionType(fits.c_str(), 0, type));
    EXPECT_EQ(std::string(type), std::string(255, 'R'));
    // The type must lie inside the entry.
    const char* outside = "Sessions:\n - SessionNum: 0\n - SessionNum: 1\n   SessionType: Race\n";
    std::strcpy(type, "Before");
    EXPECT_FALSE(FindSessionType(outside, 0, type));
    EXPECT_FALSE(FindSessionType("SessionType: Race\n - SessionNum: 0\n", 0, type));  // no "Sessions:"
}

// Success follows DriverCarIdx. -1, a 16-character value and a missing key fail and leave
// playerCarIdx at -1; a 15-character value and 64 load.
TEST(LoadSessionInfo, PlayerCarIndexDecidesSuccess) {
    struct Case {
        const char* text;
        bool loads;
        std::int32_t playerCarIdx;
    };
    const Case cases[] = {
        {"DriverInfo:\n DriverCarIdx: -1\n", false, -1},
        {"DriverInfo:\n DriverCarIdx: 0000000000000007\n", false, -1},  // 16 characters
        {"DriverInfo:\n DriverCarIdx: 000000000000007\n", true, 7},      // 15 characters
        {"DriverInfo:\n Drivers:\n", false, -1},
        {"DriverInfo:\n DriverCarIdx: 64\n", true, 64},
    };
    for (const Case& c : cases) {
        SessionInfo info;
        EXPECT_EQ(LoadSessionInfoFromText(c.text, 0, info), c.loads) << c.text;
        EXPECT_EQ(info.playerCarIdx, c.playerCarIdx) << c.text;
        // None of these texts names a track, so the name stays "Unknown".
        EXPECT_STREQ(info.trackDisplayName, "Unknown");
    }
    SessionInfo info;
    EXPECT_FALSE(LoadSessionInfoFromText(nullptr, 0, info));
}

// Values longer than a field are cut to its size less one for the NUL: 255 of the 300 characters
// for the track name, 63 for the skies.
TEST(LoadSessionInfo, LongTextsAreCut) {
    const std::string name(300, 'N');
    const std::string text = "WeekendInfo:\n TrackDisplayName: " + name + "\n TrackSkies: " + name +
                             "\nDriverInfo:\n DriverCarIdx: 0\n";
    SessionInfo info;
    ASSERT_TRUE(LoadSessionInfoFromText(text.c_str(), 0, info));
    EXPECT_EQ(std::string(info.trackDisplayName), std::string(255, 'N'));
    EXPECT_EQ(std::string(info.trackSkies), std::string(63, 'N'));
}

// Binary mode keeps the CRLF line ends of the file. A failed read is reported, but the test goes
// on with whatever was read.
std::string ReadFixture(const char* name) {
    std::ifstream in(std::string(KERBSTONE_SIM_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return content.str();
}

// Daytona appears twice, with session numbers 1 and 0, to show that only the session type follows
// the number.
TEST(LoadSessionInfo, RealTexts) {
    struct Expected {
        const char* file;
        std::int32_t sessionNum;
        std::int32_t playerCarIdx;
        const char* trackDisplayName;
        const char* userName;
        const char* carScreenName;
        const char* sessionType;
        std::int32_t seriesId;
        const char* eventType;
        std::int32_t raceWeek;
        const char* trackConfigName;
        const char* trackSkies;
        float airTemp, trackTemp, windVel, trackLength;
    };
    const Expected cases[] = {
        {"daytona-oval-race-crlf.yaml", 1, 2, "Daytona International Speedway", "Jeffrey Gilliam", "Unknown", "Race",
         116, "Race", 11, "N/A", "Clear", 18.33f, 18.33f, 5.81f, 3.99f},
        {"daytona-oval-race-crlf.yaml", 0, 2, "Daytona International Speedway", "Jeffrey Gilliam", "Unknown",
         "Practice", 116, "Race", 11, "N/A", "Clear", 18.33f, 18.33f, 5.81f, 3.99f},
        {"donington-offline-test.yaml", 0, 0, "Donington Park Racing Circuit", "Antti Pihlaja", "McLaren MP4-12C GT3",
         "Offline Testing", 0, "Test", 0, "Grand Prix", "Overcast", 0.0f, 3.0f, 0.0f, 3.94f},
        {"monza-live-2024-empty-config.yaml", 0, 0, "Autodromo Nazionale Monza", "George v Rensburg",
         "Mercedes-AMG W13 E Performance", "Offline Testing", 0, "Test", 0, "", "Overcast", 26.67f, 29.67f, 3.13f,
         5.75f},
    };
    for (const Expected& e : cases) {
        // Names the file in every failure below.
        SCOPED_TRACE(e.file);
        const std::string text = ReadFixture(e.file);
        // An empty read means the fixture is missing or unreadable; ASSERT stops this case there.
        ASSERT_FALSE(text.empty());
        SessionInfo info;
        info.seriesId = -5;  // every field below must come from the text
        info.raceWeek = -5;
        info.airTemp = info.trackTemp = info.windVel = info.trackLength = -5.0f;
        ASSERT_TRUE(LoadSessionInfoFromText(text.c_str(), e.sessionNum, info));
        EXPECT_EQ(info.playerCarIdx, e.playerCarIdx);
        EXPECT_STREQ(info.trackDisplayName, e.trackDisplayName);
        EXPECT_STREQ(info.userName, e.userName);
        EXPECT_STREQ(info.carScreenName, e.carScreenName);
        EXPECT_STREQ(info.sessionType, e.sessionType);
        EXPECT_EQ(info.seriesId, e.seriesId);
        EXPECT_STREQ(info.eventType, e.eventType);
        EXPECT_EQ(info.raceWeek, e.raceWeek);
        EXPECT_STREQ(info.trackConfigName, e.trackConfigName);
        EXPECT_STREQ(info.trackSkies, e.trackSkies);
        EXPECT_FLOAT_EQ(info.airTemp, e.airTemp);
        EXPECT_FLOAT_EQ(info.trackTemp, e.trackTemp);
        EXPECT_FLOAT_EQ(info.windVel, e.windVel);
        EXPECT_FLOAT_EQ(info.trackLength, e.trackLength);
    }
}

}  // namespace
