// Crash dump names, which files count as dumps, pruning to the newest few, and the log line.
#include "diag/crash_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(CrashDumpName, TimeFirstThenProcessAndEveryMadeNameIsRecognised) {
    EXPECT_EQ(CrashDumpFileName(At(2026, 3, 7, 9, 5, 3), 4242), "kerbstone-20260307-090503-4242.dmp");
    EXPECT_EQ(CrashDumpFileName(At(2026, 12, 31, 23, 59, 59), 0), "kerbstone-20261231-235959-0.dmp");
    EXPECT_TRUE(IsCrashDumpFileName(CrashDumpFileName(At(2026, 3, 7, 9, 5, 3), 4294967295UL)));
}

TEST(CrashDumpName, OnlyOurOwnNamesCountAsDumps) {
    const struct {
        const char* name;
        bool dump;
    } cases[] = {
        {"kerbstone-20260307-090503-4242.dmp", true},
        {"kerbstone-20260307-090503-.dmp", false},       // no process id
        {"kerbstone-2026030-090503-42.dmp", false},      // short date
        {"kerbstone-20260307_090503-42.dmp", false},
        {"kerbstone-20260307-090503-42.dmp.txt", false},
        {"kerbstone-20260307-090503-4x.dmp", false},
        {"Kerbstone-20260307-090503-42.dmp", false},
        {"other-20260307-090503-42.dmp", false},
        {"notes.txt", false},
        {"", false},
        {".dmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsCrashDumpFileName(c.name), c.dump) << c.name;
}

TEST(CrashDumpPruning, TheNewestStayAndForeignFilesAreNeverTouched) {
    std::vector<std::string> names;
    for (int minute = 0; minute < 7; ++minute) names.push_back(CrashDumpFileName(At(2026, 3, 7, 9, minute, 0), 10));
    // Listed out of order, with files that are not ours.
    std::vector<std::string> folder = {names[6], "readme.txt", names[0], names[3], names[1],
                                       names[5], "kerbstone-old.dmp", names[2], names[4]};
    EXPECT_EQ(CrashDumpsToDelete(folder, 5), (std::vector<std::string>{names[0], names[1]}));
    EXPECT_EQ(CrashDumpsToDelete(folder, 7), std::vector<std::string>{});
    EXPECT_EQ(CrashDumpsToDelete(folder, 0), names);
    EXPECT_EQ(CrashDumpsToDelete({"readme.txt", "kerbstone-old.dmp"}, 0), std::vector<std::string>{});
    // A year boundary: December's dump is older than January's.
    EXPECT_EQ(CrashDumpsToDelete({CrashDumpFileName(At(2027, 1, 1, 0, 0, 0), 1),
                                  CrashDumpFileName(At(2026, 12, 31, 23, 59, 59), 1)},
                                 1),
              (std::vector<std::string>{CrashDumpFileName(At(2026, 12, 31, 23, 59, 59), 1)}));
}

TEST(CrashDumpLog, TheLineNamesTheDump) {
    EXPECT_EQ(CrashLogLine("C:\\Users\\max\\AppData\\Local\\Kerbstone\\crashes\\kerbstone-20260307-090503-42.dmp"),
              "CRASH: minidump written to C:\\Users\\max\\AppData\\Local\\Kerbstone\\crashes\\"
              "kerbstone-20260307-090503-42.dmp");
}

}  // namespace
