// The outbox's Win32 file layer under Wine, on real folders in the temporary folder: the durable
// write (temporary file, flush, rename), moves and renames that Windows refuses, an outbox folder
// that cannot be written (the lap goes directly, said once), and what a killed run leaves behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "service/outbox.h"
#include "service/outbox_files.h"

namespace {

OutboxFiles& files = PlatformOutboxFiles();

void RemoveTree(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA found = {};
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..") RemoveTree(path + "\\" + name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

// Reads a file with the plain Win32 calls, not the layer under test; "(missing)" when absent.
std::string Contents(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

void Put(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

// The names in a folder, sorted, sub-folders marked with a trailing backslash.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found = {};
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) name += "\\";
        names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder of its own for each test, removed afterwards.
class OutboxFilesWine : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::string(temp) + "kerbstone-outbox-" + std::to_string(GetCurrentProcessId()) + "-" + info->name();
        RemoveTree(root);
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr)) << root;
    }
    void TearDown() override { RemoveTree(root); }

    std::string At(const std::string& name) const { return root + "\\" + name; }

    std::string root;
};

OutboxEntry Entry(OutboxKind kind, std::int32_t lap, std::string body) {
    OutboxEntry entry;
    entry.kind = kind;
    entry.createdUnix = 1700000000;
    entry.subsessionId = 7001;
    entry.lapNumber = lap;
    entry.lapTime = 91.5f;
    entry.body = std::move(body);
    return entry;
}

OutboxClock FixedClock() {
    OutboxClock clock;
    clock.steadyMs = [] { return std::int64_t{1000000}; };
    clock.unixSeconds = [] { return std::int64_t{1700000100}; };
    clock.random = [] { return 0.0; };
    clock.localTime = [] { return std::string("2024-05-01 14:02:07"); };
    return clock;
}

const SendGate kOpenGate{true, true, 1};

}  // namespace

// The write goes through "<name>.tmp" and a rename: afterwards only the name is there, holding
// exactly the bytes; when the temporary file cannot be made, what was under the name stays.
TEST_F(OutboxFilesWine, DurableWrites) {
    const std::string big = [] {
        std::string bytes(2500000, '\0');  // more than two of the layer's 1 MB write pieces
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
        return bytes;
    }();
    struct Case {
        const char* what;
        const char* before;  // what is under the name first; nullptr for nothing
        bool blockTemp;      // a folder where the temporary file would go
        std::string bytes;
        bool written;
    } cases[] = {
        {"a new file", nullptr, false, "KERBSTONE-OUTBOX 1\nbody\r\n\0x", true},
        {"an empty file", nullptr, false, "", true},
        {"a large file", nullptr, false, big, true},
        {"over an older file", "older and longer contents", false, "newer", true},
        {"no temporary file possible", "kept", true, "lost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(At("f"));
        ASSERT_TRUE(CreateDirectoryA(At("f").c_str(), nullptr));
        const std::string folder = At("f");
        if (c.before != nullptr) {
            Put(folder + "\\entry.kbo", c.before);
        }
        if (c.blockTemp) {
            ASSERT_TRUE(CreateDirectoryA((folder + "\\entry.kbo.tmp").c_str(), nullptr));
        }

        EXPECT_EQ(files.WriteDurably(folder, "entry.kbo", c.bytes), c.written);
        EXPECT_EQ(Contents(folder + "\\entry.kbo"), c.written ? c.bytes : std::string(c.before));
        const std::vector<std::string> expected =
            c.blockTemp ? std::vector<std::string>{"entry.kbo", "entry.kbo.tmp\\"} : std::vector<std::string>{"entry.kbo"};
        EXPECT_EQ(Names(folder), expected);
        std::string back;
        ASSERT_TRUE(files.ReadWhole(folder, "entry.kbo", back));
        EXPECT_EQ(back, c.written ? c.bytes : std::string(c.before));
    }
}

// Moves and renames Windows refuses return false and leave the source where it was.
TEST_F(OutboxFilesWine, MovesAndRenames) {
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool done;
        std::vector<std::string> rootAfter;
        std::vector<std::string> refusedAfter;
    } cases[] = {
        {"move into a folder", [this] { return files.Move(root, "a.kbo", At("refused"), "a.kbo"); }, true,
         {"blocker.kbo\\", "refused\\"}, {"a.kbo", "old.kbo"}},
        {"move over a file of that name",
         [this] {
             Put(At("refused\\a.kbo"), "earlier");
             return files.Move(root, "a.kbo", At("refused"), "a.kbo");
         },
         true, {"blocker.kbo\\", "refused\\"}, {"a.kbo", "old.kbo"}},
        {"move under another name", [this] { return files.Move(root, "a.kbo", At("refused"), "a (2).kbo"); }, true,
         {"blocker.kbo\\", "refused\\"}, {"a (2).kbo", "old.kbo"}},
        {"move into a folder that is not there", [this] { return files.Move(root, "a.kbo", At("missing"), "a.kbo"); },
         false, {"a.kbo", "blocker.kbo\\", "refused\\"}, {"old.kbo"}},
        {"move of a file that is not there", [this] { return files.Move(root, "gone.kbo", At("refused"), "gone.kbo"); },
         false, {"a.kbo", "blocker.kbo\\", "refused\\"}, {"old.kbo"}},
        {"rename over a file", [this] { return files.Rename(At("refused"), "old.kbo", "a.kbo"); }, true,
         {"a.kbo", "blocker.kbo\\", "refused\\"}, {"a.kbo"}},
        {"rename onto a folder", [this] { return files.Rename(root, "a.kbo", "blocker.kbo"); }, false,
         {"a.kbo", "blocker.kbo\\", "refused\\"}, {"old.kbo"}},
        {"remove", [this] { return files.Remove(root, "a.kbo"); }, true, {"blocker.kbo\\", "refused\\"},
         {"old.kbo"}},
        {"remove of a folder", [this] { return files.Remove(root, "blocker.kbo"); }, false,
         {"a.kbo", "blocker.kbo\\", "refused\\"}, {"old.kbo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(root);
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
        ASSERT_TRUE(files.MakeFolder(At("refused")));
        ASSERT_TRUE(files.MakeFolder(At("blocker.kbo")));
        Put(At("a.kbo"), "lap");
        Put(At("refused\\old.kbo"), "old");

        EXPECT_EQ(c.call(), c.done);
        EXPECT_EQ(Names(root), c.rootAfter);
        EXPECT_EQ(Names(At("refused")), c.refusedAfter);
        // The lap's bytes are wherever the lap's name is; nothing was half-moved.
        if (Contents(At("a.kbo")) != "(missing)") {
            EXPECT_EQ(Contents(At("a.kbo")), "lap");
        }
    }
    EXPECT_FALSE(files.MakeFolder(At("a.kbo")));  // a file of that name is no folder
}

// Where the outbox folder cannot be made or written, the lap is handed out from memory, sent
// once, and the log says so once for the run.
TEST_F(OutboxFilesWine, AnUnwritableOutboxSendsDirectlyAndSaysSoOnce) {
    struct Case {
        const char* what;
        const char* folder;  // under the test's own folder
        std::function<void(const std::string& folder)> block;
        bool laterLapStored;  // the next lap's files can be written again
    } cases[] = {
        {"a file where the folder would be", "file", [](const std::string& folder) { Put(folder, "not a folder"); },
         false},
        {"the folder's parent is missing", "missing\\outbox", [](const std::string&) {}, false},
        {"the temporary files' names are folders", "blocked",
         [](const std::string& folder) {
             ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
             ASSERT_TRUE(CreateDirectoryA((folder + "\\" + OutboxFileName(1, OutboxKind::kRecord) + ".tmp").c_str(),
                                          nullptr));
             ASSERT_TRUE(CreateDirectoryA((folder + "\\" + OutboxFileName(1, OutboxKind::kTrace) + ".tmp").c_str(),
                                          nullptr));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = At(c.folder);
        c.block(folder);
        std::vector<std::string> log;
        Outbox outbox(files, folder, FixedClock(), [&log](const std::string& line) { log.push_back(line); });
        outbox.Open();
        EXPECT_FALSE(outbox.Add(Entry(OutboxKind::kTrace, 1, "trace 1")));
        EXPECT_FALSE(outbox.Add(Entry(OutboxKind::kRecord, 1, "record 1")));
        EXPECT_FALSE(outbox.Writable());

        const SendDecision first = outbox.Next(kOpenGate);
        ASSERT_EQ(first.kind, SendDecision::kSend);
        EXPECT_EQ(first.body, "record 1");
        EXPECT_TRUE(first.part.name.empty());
        // Sent directly means once, whatever the answer.
        outbox.Settle(first.part, ServiceOutcome{false, "", 0}, kOpenGate);
        const SendDecision second = outbox.Next(kOpenGate);
        ASSERT_EQ(second.kind, SendDecision::kSend);
        EXPECT_EQ(second.body, "trace 1");
        outbox.Settle(second.part, ServiceOutcome{true, "", 200}, kOpenGate);
        EXPECT_EQ(outbox.Next(kOpenGate).kind, SendDecision::kIdle);
        EXPECT_EQ(outbox.WaitingLaps(), 0);

        EXPECT_EQ(outbox.Add(Entry(OutboxKind::kRecord, 2, "record 2")), c.laterLapStored);
        const auto unwritable = std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("Outbox not written (", 0) == 0;
        });
        EXPECT_EQ(unwritable, 1) << testing::PrintToString(log);
    }
}

// A run killed mid-write leaves a ".tmp"; files may be cut short, altered or strangers. The next
// start removes the first, moves the others to refused\ with a note, and sends the rest in lap
// order, byte for byte; a new lap numbers after them.
TEST_F(OutboxFilesWine, WhatAKilledRunLeft) {
    const std::string folder = At("outbox");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string record1 = EncodeOutboxFile(Entry(OutboxKind::kRecord, 1, "record 1 body"));
    const std::string trace1 = EncodeOutboxFile(Entry(OutboxKind::kTrace, 1, "{\"trace\":1}"));
    const std::string record3 = EncodeOutboxFile(Entry(OutboxKind::kRecord, 3, "record 3 body"));
    Put(folder + "\\" + OutboxFileName(1, OutboxKind::kRecord), record1);
    Put(folder + "\\" + OutboxFileName(1, OutboxKind::kTrace), trace1);
    Put(folder + "\\" + OutboxFileName(2, OutboxKind::kRecord), "garbage");
    Put(folder + "\\" + OutboxFileName(2, OutboxKind::kTrace), trace1.substr(0, trace1.size() - 3));
    Put(folder + "\\" + OutboxFileName(3, OutboxKind::kRecord), record3);
    Put(folder + "\\" + OutboxFileName(4, OutboxKind::kRecord) + ".tmp", record3.substr(0, 20));
    Put(folder + "\\notes.txt", "a stranger");

    std::vector<std::string> log;
    Outbox outbox(files, folder, FixedClock(), [&log](const std::string& line) { log.push_back(line); });
    outbox.Open();

    EXPECT_EQ(Names(folder), (std::vector<std::string>{OutboxFileName(1, OutboxKind::kRecord),
                                                        OutboxFileName(1, OutboxKind::kTrace),
                                                        OutboxFileName(3, OutboxKind::kRecord), "refused\\"}));
    const std::vector<std::string> refused = Names(folder + "\\refused");
    for (const std::string& name : {OutboxFileName(2, OutboxKind::kRecord), OutboxFileName(2, OutboxKind::kTrace),
                                    std::string("notes.txt")}) {
        EXPECT_NE(std::find(refused.begin(), refused.end(), name), refused.end()) << name;
        EXPECT_NE(std::find(refused.begin(), refused.end(), RefusedReplyName(name)), refused.end()) << name;
    }
    EXPECT_EQ(Contents(folder + "\\refused\\notes.txt"), "a stranger");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("Unreadable outbox file moved", 0) == 0; }),
              3);
    EXPECT_EQ(outbox.WaitingLaps(), 2);

    std::vector<std::string> sent;
    for (SendDecision d = outbox.Next(kOpenGate); d.kind == SendDecision::kSend; d = outbox.Next(kOpenGate)) {
        sent.push_back(d.body);
        outbox.Settle(d.part, ServiceOutcome{true, "", 200}, kOpenGate);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"record 1 body", "{\"trace\":1}", "record 3 body"}));
    EXPECT_EQ(Names(folder), std::vector<std::string>{"refused\\"});

    ASSERT_TRUE(outbox.Add(Entry(OutboxKind::kRecord, 5, "record 5")));
    const std::vector<std::string> after = Names(folder);
    ASSERT_EQ(after.size(), 2u);
    const auto parsed = ParseOutboxFileName(after[0]);
    ASSERT_TRUE(parsed.has_value()) << after[0];
    EXPECT_GT(parsed->first, 3u);
}
