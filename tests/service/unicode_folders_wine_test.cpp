// The program's files under a user folder named outside the ANSI code page, through the real
// shell: run by unicode_folders_test.py in a Wine prefix of its own whose "Local AppData" is
// C:\users\山田\AppData\Local and whose "AppData" is C:\users\Łukasz\AppData\Roaming. The key file,
// the log (and its rotation), the outbox (write, read back, list, move, rename, remove, the free
// space, the lap journal) and the UTF-8 file calls must all land under exactly those names, which
// each test checks with the wide listing (FindFirstFileW), not with the code under test.
//
//   unicode_folders_wine_test.exe [gtest options]   the tests
//   unicode_folders_wine_test.exe crash             the crash handler (with a deadline long enough
//                                                   for Wine's dump writer on a busy machine),
//                                                   then an access violation
//
// Never run it in a shared prefix: it writes the key file and the log of the prefix's user. Each
// test first checks that the known folders are the Unicode ones, and stops if they are not.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/crash_dump.h"
#include "diag/data_folder.h"
#include "diag/known_folder.h"
#include "diag/log.h"
#include "service/config_store.h"
#include "service/delivery.h"
#include "service/outbox.h"
#include "service/outbox_files.h"
#include "types/text_encoding.h"
#include "types/utf8_file.h"

namespace {

// "山田" (U+5C71 U+7530) and "Łukasz" (U+0141): neither is in a Western code page (1252), and
// "山田" is in no single-byte one. The driver points the registry at the same folders.
const wchar_t kYamada[] = L"\u5C71\u7530";
const wchar_t kLukasz[] = L"\u0141ukasz";
const std::wstring kLocalWide = std::wstring(L"C:\\users\\") + kYamada + L"\\AppData\\Local";
const std::wstring kRoamingWide = std::wstring(L"C:\\users\\") + kLukasz + L"\\AppData\\Roaming";
const std::string kLocal = WideToUtf8(kLocalWide);
const std::string kRoaming = WideToUtf8(kRoamingWide);
// A name with a character beyond the 16-bit range (U+1F3C1, a chequered flag: a surrogate pair in
// UTF-16, four bytes in UTF-8) next to both names.
const std::string kFlagName = WideToUtf8(std::wstring(L"lap-") + kYamada + L"-" + kLukasz + L"-\U0001F3C1.txt");

OutboxFiles& files = PlatformOutboxFiles();

struct Listed {
    std::string name;  // UTF-8; a folder's ends with a backslash
    std::uint64_t size;
};

// The folder's entries as the wide listing sees them, sorted by name.
std::vector<Listed> ListWide(const std::wstring& folder) {
    std::vector<Listed> out;
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return out;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const bool folderEntry = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        out.push_back({WideToUtf8(name) + (folderEntry ? "\\" : ""),
                       (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return out;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const Listed& entry : ListWide(Utf8ToWidePath(folder))) names.push_back(entry.name);
    return names;
}

// A file's bytes read with the wide call, not the layer under test; "(missing)" when absent.
std::string Contents(const std::string& path) {
    HANDLE file = CreateFileW(Utf8ToWidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Every test: only in the prefix whose known folders are the Unicode ones.
class UnicodeFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KnownFolderPath(KnownFolder::kLocalAppData), kLocal)
            << "not the Unicode prefix of unicode_folders_test.py; nothing is written";
        ASSERT_EQ(KnownFolderPath(KnownFolder::kRoamingAppData), kRoaming)
            << "not the Unicode prefix of unicode_folders_test.py; nothing is written";
    }
};

}  // namespace

// The setting is what the bug needs: the names are not in this process's ANSI code page, and the
// ANSI shell call (the one the program used before) loses them.
TEST_F(UnicodeFolders, TheNamesAreOutsideTheAnsiCodePage) {
    for (const wchar_t* name : {kYamada, kLukasz}) {
        BOOL lost = FALSE;
        char ansi[64] = {};
        ASSERT_GT(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, ansi, static_cast<int>(sizeof ansi),
                                      nullptr, &lost),
                  0);
        EXPECT_TRUE(lost) << "code page " << GetACP() << " holds " << WideToUtf8(name);
    }
    char ansiLocal[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, ansiLocal))) {
        EXPECT_NE(AnsiToUtf8(ansiLocal), kLocal) << "the ANSI call kept the name: the test proves nothing";
    }
}

// The data folder is made under the Unicode name and its path comes back whole.
TEST_F(UnicodeFolders, DataFolder) {
    EXPECT_EQ(LocalDataFolder(), kLocal + "\\Kerbstone");
    EXPECT_TRUE(Contains(Names(kLocal), "Kerbstone\\"));
}

// The key is saved, found and read back under the roaming folder's Unicode name.
TEST_F(UnicodeFolders, KeyFile) {
    const std::string path = ConfigFilePath();
    EXPECT_EQ(path, kRoaming + "\\Kerbstone\\iracing_config");
    ASSERT_TRUE(SaveApiKey("unicode-folder-key"));
    EXPECT_EQ(LoadApiKey(path), "unicode-folder-key");
    EXPECT_EQ(Contents(path), "API_Key=unicode-folder-key");
    const std::vector<Listed> listed = ListWide(Utf8ToWidePath(kRoaming + "\\Kerbstone"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "iracing_config");
    EXPECT_EQ(listed[0].size, 26u);
}

// Log lines go to the data folder under the Unicode name, in text mode (CR LF), and at 1 MB the
// file becomes the old one there and a new one begins.
TEST_F(UnicodeFolders, LogLinesAndRotation) {
    ResetLogPathForTests();
    const std::string path = LogFilePath();
    const std::string oldPath = kLocal + "\\Kerbstone\\telemetry_log.old.txt";
    EXPECT_EQ(path, kLocal + "\\Kerbstone\\telemetry_log.txt");
    DeleteFileW(Utf8ToWidePath(path).c_str());
    DeleteFileW(Utf8ToWidePath(oldPath).c_str());

    LogMessage("Unicode folders: first line.");
    LogMessage("Unicode folders: second line.");
    const std::string lines = Contents(path);
    ASSERT_EQ(lines.size(), (22 + 28 + 2) + (22 + 29 + 2)) << lines;
    EXPECT_EQ(lines.substr(22, 30), "Unicode folders: first line.\r\n");
    EXPECT_EQ(lines.substr(lines.size() - 31), "Unicode folders: second line.\r\n");

    // A full file (written by the test) is renamed to the old one, replacing the one before.
    const std::string full(1024 * 1024, 'x');
    {
        std::FILE* file = OpenUtf8File(path, "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(full.data(), 1, full.size(), file), full.size());
        ASSERT_EQ(std::fclose(file), 0);
        file = OpenUtf8File(oldPath, "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    LogMessage("Unicode folders: after the rotation.");
    EXPECT_EQ(Contents(oldPath), full);
    const std::string fresh = Contents(path);
    EXPECT_EQ(fresh.size(), 22u + 36u + 2u) << fresh;
    const std::vector<std::string> names = Names(kLocal + "\\Kerbstone");
    EXPECT_TRUE(Contains(names, "telemetry_log.txt"));
    EXPECT_TRUE(Contains(names, "telemetry_log.old.txt"));
}

// Each of the outbox's file operations on the data folder's outbox and journal.
TEST_F(UnicodeFolders, OutboxFiles) {
    const std::string folder = OutboxFolder();
    const std::string refused = folder + "\\refused";
    EXPECT_EQ(folder, kLocal + "\\Kerbstone\\outbox");
    ASSERT_TRUE(files.MakeFolder(folder));
    ASSERT_TRUE(files.MakeFolder(refused));
    EXPECT_TRUE(Contains(Names(kLocal + "\\Kerbstone"), "outbox\\"));

    // The durable write: only the name is left, holding exactly the bytes.
    const std::string bytes = std::string("KERBSTONE-OUTBOX 1\nbody\r\n\0x", 28);
    ASSERT_TRUE(files.WriteDurably(folder, "1-record.kbo", bytes));
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"1-record.kbo", "refused\\"}));
    EXPECT_EQ(Contents(folder + "\\1-record.kbo"), bytes);
    std::string back;
    ASSERT_TRUE(files.ReadWhole(folder, "1-record.kbo", back));
    EXPECT_EQ(back, bytes);

    // A file whose own name is outside the code page lists under that name, and moves and renames.
    ASSERT_TRUE(files.WriteDurably(folder, kFlagName, "flag"));
    std::vector<FileListing> listed = files.List(folder);
    std::sort(listed.begin(), listed.end(), [](const FileListing& a, const FileListing& b) { return a.name < b.name; });
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "1-record.kbo");
    EXPECT_EQ(listed[0].size, bytes.size());
    EXPECT_EQ(listed[1].name, kFlagName);
    EXPECT_EQ(listed[1].size, 4u);
    EXPECT_NE(files.FreeBytes(folder), UINT64_MAX);

    ASSERT_TRUE(files.Move(folder, kFlagName, refused, kFlagName));
    ASSERT_TRUE(files.Rename(refused, kFlagName, kFlagName + ".kept"));
    EXPECT_EQ(Names(refused), std::vector<std::string>{kFlagName + ".kept"});
    EXPECT_EQ(Contents(refused + "\\" + kFlagName + ".kept"), "flag");
    ASSERT_TRUE(files.Remove(refused, kFlagName + ".kept"));
    ASSERT_TRUE(files.Remove(folder, "1-record.kbo"));
    EXPECT_EQ(Names(folder), std::vector<std::string>{"refused\\"});
    EXPECT_TRUE(Names(refused).empty());

    // The lap journal beside it, appended line by line.
    const std::string journal = LapJournalPath();
    EXPECT_EQ(journal, kLocal + "\\Kerbstone\\laps.csv");
    DeleteFileW(Utf8ToWidePath(journal).c_str());
    ASSERT_TRUE(files.Append(LocalDataFolder(), "laps.csv", "a,1\r\n"));
    ASSERT_TRUE(files.Append(LocalDataFolder(), "laps.csv", "b,2\r\n"));
    EXPECT_EQ(Contents(journal), "a,1\r\nb,2\r\n");
}

// The outbox itself keeps a lap there and hands it out from the file.
TEST_F(UnicodeFolders, OutboxKeepsALap) {
    const std::string folder = OutboxFolder();
    OutboxClock clock;
    clock.steadyMs = [] { return std::int64_t{1000000}; };
    clock.unixSeconds = [] { return std::int64_t{1700000100}; };
    clock.random = [] { return 0.0; };
    clock.localTime = [] { return std::string("2024-05-01 14:02:07"); };
    std::vector<std::string> log;
    Outbox outbox(files, folder, clock, [&log](const std::string& line) { log.push_back(line); });
    outbox.Open();
    OutboxEntry entry;
    entry.kind = OutboxKind::kRecord;
    entry.createdUnix = 1700000000;
    entry.subsessionId = 7001;
    entry.lapNumber = 1;
    entry.lapTime = 91.5f;
    entry.body = "record 1 body";
    ASSERT_TRUE(outbox.Add(entry)) << testing::PrintToString(log);
    EXPECT_TRUE(outbox.Writable());
    EXPECT_EQ(outbox.WaitingLaps(), 1);
    const std::vector<std::string> stored = Names(folder);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                            [](const std::string& name) { return ParseOutboxFileName(name).has_value(); }),
              1)
        << testing::PrintToString(stored);

    const SendGate gate{true, true, 1};
    const SendDecision send = outbox.Next(gate);
    ASSERT_EQ(send.kind, SendDecision::kSend);
    EXPECT_EQ(send.body, "record 1 body");
    EXPECT_FALSE(send.part.name.empty()) << "sent from the file, not from memory";
    outbox.Settle(send.part, ServiceOutcome{true, "", 200}, gate);
    EXPECT_EQ(outbox.WaitingLaps(), 0);
    const std::vector<std::string> left = Names(folder);
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& name) { return ParseOutboxFileName(name).has_value(); }),
              0)
        << testing::PrintToString(left);
}

// The UTF-8 file calls the portable code opens files with, on a name with all three kinds of
// character.
TEST_F(UnicodeFolders, Utf8FileCalls) {
    const std::string folder = LocalDataFolder();
    const std::string path = folder + "\\" + kFlagName;
    const std::string renamed = path + ".old";
    RemoveUtf8File(path);
    RemoveUtf8File(renamed);
    std::FILE* file = OpenUtf8File(path, "w");
    ASSERT_NE(file, nullptr);
    std::fputs("line\n", file);  // text mode: CR LF on disk
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(Contents(path), "line\r\n");
    file = OpenUtf8File(path, "a");
    ASSERT_NE(file, nullptr);
    std::fputs("more\n", file);
    std::fclose(file);
    EXPECT_EQ(Contents(path), "line\r\nmore\r\n");
    EXPECT_TRUE(Contains(Names(folder), kFlagName));

    EXPECT_TRUE(RenameUtf8File(path, renamed));
    EXPECT_FALSE(Contains(Names(folder), kFlagName));
    EXPECT_EQ(Contents(renamed), "line\r\nmore\r\n");
    EXPECT_EQ(OpenUtf8File(path, "r"), nullptr);
    EXPECT_TRUE(RemoveUtf8File(renamed));
    EXPECT_FALSE(RemoveUtf8File(renamed));
    EXPECT_FALSE(Contains(Names(folder), kFlagName + ".old"));
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "crash") == 0) {
        // The handler's own writer; the process ends with the fault's code once the dump is in the
        // crash folder (or after two minutes without it).
        InstallCrashDumpHandler(nullptr, 120000);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;  // not reached
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
