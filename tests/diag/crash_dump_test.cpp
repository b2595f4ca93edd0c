// Crash dump names, which files count as dumps, pruning to the newest few, and the log line.
#include "diag/crash_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the calendar fields are set and the rest stay zero; tm_year counts from 1900 and tm_mon
// from 0, so At(2026, 3, 7, 9, 5, 3) stores year 126 and month 2.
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

// The date and time come first as zero-padded YYYYMMDD-HHMMSS, then the process id without
// padding: 9:05:03 gives 090503, and id 0 stays "0". A name made with the largest 32-bit id,
// 4294967295, must still be recognised as a dump.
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
    // Each failure prints the name it was judged on, so a mismatch shows which case went wrong.
    for (const auto& c : cases) EXPECT_EQ(IsCrashDumpFileName(c.name), c.dump) << c.name;
}

TEST(CrashDumpPruning, TheNewestStayAndForeignFilesAreNeverTouched) {
    std::vector<std::string> names;
    // Seven dumps of one process, a minute apart from 09:00 to 09:06, so names[0] is the oldest
    // and names[6] the newest.
    for (int minute = 0; minute < 7; ++minute) names.push_back(CrashDumpFileName(At(2026, 3, 7, 9, minute, 0), 10));
    // Listed out of order, with files that are not ours.
    std::vector<std::string> folder = {names[6], "readme.txt", names[0], names[3], names[1],
                                       names[5], "kerbstone-old.dmp", names[2], names[4]};
    // Keeping five of seven deletes the two oldest, listed oldest first, even though the folder
    // lists them out of order.
    EXPECT_EQ(CrashDumpsToDelete(folder, 5), (std::vector<std::string>{names[0], names[1]}));
    EXPECT_EQ(CrashDumpsToDelete(folder, 7), std::vector<std::string>{});
    // Keeping none returns every dump oldest first, and still leaves out "readme.txt" and
    // "kerbstone-old.dmp".
    EXPECT_EQ(CrashDumpsToDelete(folder, 0), names);
    EXPECT_EQ(CrashDumpsToDelete({"readme.txt", "kerbstone-old.dmp"}, 0), std::vector<std::string>{});
    // A year boundary: December's dump is older than January's.
    EXPECT_EQ(CrashDumpsToDelete({CrashDumpFileName(At(2027, 1, 1, 0, 0, 0), 1),
                                  CrashDumpFileName(At(2026, 12, 31, 23, 59, 59), 1)},
                                 1),
              (std::vector<std::string>{CrashDumpFileName(At(2026, 12, 31, 23, 59, 59), 1)}));
}

// The line is the fixed prefix followed by the path, byte for byte.
TEST(CrashDumpLog, TheLineNamesTheDump) {
    EXPECT_EQ(CrashLogLine("C:\\Users\\max\\AppData\\Local\\Kerbstone\\crashes\\kerbstone-20260307-090503-42.dmp"),
              "CRASH: minidump written to C:\\Users\\max\\AppData\\Local\\Kerbstone\\crashes\\"
              "kerbstone-20260307-090503-42.dmp");
}


// Bytes of a text, and of the text as UTF-16 (little-endian).
std::string Wide(const std::string& text) {
    // Each character gets a zero byte after it, which is UTF-16LE only for ASCII: "ab" becomes a,
    // 0, b, 0.
    std::string wide;
    for (char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

std::size_t Redact(std::string& data) {
    // The string's own bytes are passed, so the redaction changes the data in place; the return
    // value is the number of copies found.
    return RedactCrashDumpSecrets(reinterpret_cast<unsigned char*>(data.data()), data.size());
}

TEST(CrashDumpRedaction, EveryWholeCopyOfTheKeyIsOverwrittenInPlace) {
    const std::string key = "kbs_live_4f1c2e9a";
    const std::string stars(key.size(), '*');
    // This key is set first so that it becomes the previous key; it appears in no case, so every
    // count below comes from key alone.
    SetCrashDumpSecret("a key that is in no dump");
    SetCrashDumpSecret(key);
    struct Case {
        const char* what;
        std::string data;
        std::string expected;
        std::size_t found;
    };
    // Only whole copies count: a copy cut short by the end, one with a differing byte, or a UTF-16
    // copy with a non-zero high byte is left as it is. In UTF-16 only the character bytes become
    // stars, and the zero bytes stay.
    const Case cases[] = {
        {"single bytes inside", "Bearer " + key + "\r\n", "Bearer " + stars + "\r\n", 1},
        {"UTF-16", "x" + Wide("Bearer " + key) + "y", "x" + Wide("Bearer " + stars) + "y", 1},
        {"UTF-16 at an odd offset", "\x01\x02\x03" + Wide(key), "\x01\x02\x03" + Wide(stars), 1},
        {"at the very end", "abc" + key, "abc" + stars, 1},
        {"two copies side by side", key + key, stars + stars, 2},
        {"the whole buffer", key, stars, 1},
        {"a copy cut short by the end", "abc" + key.substr(0, key.size() - 1),
         "abc" + key.substr(0, key.size() - 1), 0},
        {"one byte differs", "kbs_live_4f1c2e9b", "kbs_live_4f1c2e9b", 0},
        {"UTF-16 with a byte that is not zero", "k\x01" + Wide(key).substr(2), "k\x01" + Wide(key).substr(2), 0},
        {"nothing", std::string(), std::string(), 0},
    };
    for (const Case& c : cases) {
        // Each case is copied, since the array is const and the redaction writes into its input.
        std::string data = c.data;
        EXPECT_EQ(Redact(data), c.found) << c.what;
        EXPECT_EQ(data, c.expected) << c.what;
    }
}

TEST(CrashDumpRedaction, ThePreviousKeyStaysRedactedUntilTheNextChange) {
    SetCrashDumpSecret("first-key-0001");
    SetCrashDumpSecret("second-key-0002");
    SetCrashDumpSecret("second-key-0002");  // named again by a retry: the first is kept
    std::string data = "first-key-0001|second-key-0002";
    EXPECT_EQ(Redact(data), 2u);
    EXPECT_EQ(data, "**************|***************");

    // The new key pushes the second into the previous slot and drops the first, so only two of the
    // three copies are starred.
    SetCrashDumpSecret("third-key-0003");
    data = "first-key-0001|second-key-0002|third-key-0003";
    EXPECT_EQ(Redact(data), 2u);
    EXPECT_EQ(data, "first-key-0001|***************|**************");
}

TEST(CrashDumpRedaction, AKeyLongerThanKeptIsRedactedByItsKeptPart) {
    const std::string key(kCrashDumpSecretMax + 10, 'k');
    SetCrashDumpSecret("unrelated-key");
    // Only the first kCrashDumpSecretMax bytes of the key are kept; they match once, so the last
    // 10 bytes stay as they were.
    SetCrashDumpSecret(key);
    std::string data = "<" + key + ">";
    EXPECT_EQ(Redact(data), 1u);
    EXPECT_EQ(data, "<" + std::string(kCrashDumpSecretMax, '*') + std::string(10, 'k') + ">");
}

}  // namespace
