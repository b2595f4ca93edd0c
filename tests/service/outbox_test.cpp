// The outbox's queue rules and the retry schedule, with files in memory, a scripted clock and
// scripted answers: no thread, no sleep.
#include "service/outbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Folders of files in memory; a test can make writes fail or the disk nearly full.
class MemoryFiles final : public OutboxFiles {
public:
    std::map<std::string, std::map<std::string, std::string>> folders;
    bool failWrites = false;
    std::uint64_t freeBytes = UINT64_MAX;

    bool MakeFolder(const std::string& folder) override {
        if (failWrites) return folders.count(folder) != 0;
        folders[folder];
        return true;
    }
    bool WriteDurably(const std::string& folder, const std::string& name, const std::string& bytes) override {
        if (failWrites || folders.count(folder) == 0) return false;
        folders[folder][name] = bytes;
        return true;
    }
    bool ReadWhole(const std::string& folder, const std::string& name, std::string& bytes) override {
        auto f = folders.find(folder);
        if (f == folders.end() || f->second.count(name) == 0) return false;
        bytes = f->second[name];
        return true;
    }
    std::vector<FileListing> List(const std::string& folder) override {
        std::vector<FileListing> out;
        for (const auto& [name, bytes] : folders[folder]) out.push_back({name, bytes.size()});
        return out;
    }
    bool Move(const std::string& folder, const std::string& name, const std::string& toFolder,
              const std::string& toName) override {
        if (folders[folder].count(name) == 0 || folders.count(toFolder) == 0) return false;
        folders[toFolder][toName] = folders[folder][name];
        folders[folder].erase(name);
        return true;
    }
    bool Rename(const std::string& folder, const std::string& from, const std::string& to) override {
        if (folders[folder].count(from) == 0) return false;
        folders[folder][to] = folders[folder][from];
        folders[folder].erase(from);
        return true;
    }
    bool Remove(const std::string& folder, const std::string& name) override {
        return folders[folder].erase(name) == 1;
    }
    std::uint64_t FreeBytes(const std::string&) override { return freeBytes; }
    bool Append(const std::string& folder, const std::string& name, const std::string& bytes) override {
        folders[folder][name] += bytes;
        return true;
    }
    std::string Join(const std::string& folder, const std::string& name) const override {
        return folder + "/" + name;
    }
};

const std::string kFolder = "data/outbox";
const std::string kRefused = "data/outbox/refused";

struct Clock {
    std::int64_t steady = 1000000;
    std::int64_t unix = 1700000000;
};

class OutboxTest : public ::testing::Test {
protected:
    OutboxTest() { Make(); }

    void Make() {
        OutboxClock c;
        c.steadyMs = [this] { return clock.steady; };
        c.unixSeconds = [this] { return clock.unix; };
        c.random = [] { return 0.0; };  // no jitter: the full delay
        c.localTime = [] { return std::string("2024-05-01 14:02:07"); };
        outbox = std::make_unique<Outbox>(files, kFolder, c, [this](const std::string& l) { log.push_back(l); });
        outbox->SetJournalFolder("data");
        files.folders["data"];
        outbox->Open();
    }

    OutboxEntry Entry(OutboxKind kind, std::int32_t lap, std::string body) {
        OutboxEntry e;
        e.kind = kind;
        e.createdUnix = clock.unix;
        e.subsessionId = 7001;
        e.lapNumber = lap;
        e.lapTime = 91.5f;
        e.body = std::move(body);
        return e;
    }

    // A lap as the worker hands it over: the trace first, then the record.
    void AddLap(std::int32_t lap) {
        outbox->Add(Entry(OutboxKind::kTrace, lap, "trace " + std::to_string(lap)));
        outbox->Add(Entry(OutboxKind::kRecord, lap, "record " + std::to_string(lap)));
    }

    // Sends what the outbox hands out next with the given answer; returns its body ("" if none).
    std::string SendNext(const ServiceOutcome& answer) {
        const SendDecision d = outbox->Next(gate);
        if (d.kind != SendDecision::kSend) return "";
        outbox->Settle(d.part, answer, gate);
        return d.body;
    }

    std::size_t FilesIn(const std::string& folder) { return files.folders[folder].size(); }

    MemoryFiles files;
    Clock clock;
    SendGate gate{true, true, 1};
    std::vector<std::string> log;
    std::unique_ptr<Outbox> outbox;
};

const ServiceOutcome kOk{true, "", 200};
const ServiceOutcome kNoAnswer{false, "", 0};

}  // namespace

TEST(RetrySchedule, FiveSecondsDoublingToSixtyWithJitter) {
    struct Case {
        double random;
        std::vector<std::int64_t> delays;
    } cases[] = {
        {0.0, {5000, 10000, 20000, 40000, 60000, 60000}},
        {0.5, {4500, 9000, 18000, 36000, 54000, 54000}},
        {0.999999, {4000, 8000, 16000, 32000, 48000, 48000}},
        {7.0, {5000, 10000, 20000, 40000, 60000, 60000}},  // a broken source adds no jitter
    };
    for (const Case& c : cases) {
        RetrySchedule schedule([&c] { return c.random; });
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            EXPECT_NEAR(schedule.NextDelayMs(), c.delays[i], 1) << c.random << " try " << i;
        }
        schedule.Reset();
        EXPECT_NEAR(schedule.NextDelayMs(), c.delays[0], 1) << "after a success it starts over";
    }
}

// One table: each answer, and what follows it for the lap and the queue.
TEST_F(OutboxTest, EachAnswerAndWhatFollows) {
    struct Case {
        const char* name;
        ServiceOutcome answer;
        bool kept;               // the record stays in the outbox
        bool refused;            // moved to refused\ with the status and reply
        std::int64_t waitMs;     // before anything is sent again (0: at once)
        bool pausedForKey;       // nothing more until a key check succeeds
        const char* logLine;
    } cases[] = {
        {"200", {true, "", 200}, false, false, 0, false, "Successfully sent lap data."},
        {"204", {true, "", 204}, false, false, 0, false, "Successfully sent lap data."},
        {"no answer", {false, "", 0}, true, false, 5000, false,
         "Failed to send lap data: no answer from the service. Trying again in 5 s."},
        {"503", {true, "down", 503}, true, false, 5000, false,
         "Lap data not taken by the service: HTTP 503. Trying again in 5 s."},
        {"500", {true, "", 500}, true, false, 5000, false,
         "Lap data not taken by the service: HTTP 500. Trying again in 5 s."},
        {"429", {true, "", 429}, true, false, 5000, false,
         "Lap data not taken by the service: HTTP 429. Trying again in 5 s."},
        {"401", {true, "", 401}, true, false, 5000, true,
         "Lap data refused by the service: HTTP 401. Sending paused until the API key is verified again."},
        {"403", {true, "", 403}, true, false, 5000, true,
         "Lap data refused by the service: HTTP 403. Sending paused until the API key is verified again."},
        {"400", {true, "bad lap", 400}, false, true, 0, false,
         "Lap data refused by the service: HTTP 400. The lap data of lap 1 (session 7001) moved to the "
         "refused folder."},
        {"422", {true, "no", 422}, false, true, 0, false,
         "Lap data refused by the service: HTTP 422. The lap data of lap 1 (session 7001) moved to the "
         "refused folder."},
        {"302 (not followed)", {true, "", 302}, true, false, 5000, false,
         "Lap data not taken by the service: HTTP 302. Trying again in 5 s."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files = MemoryFiles{};
        log.clear();
        gate = SendGate{true, true, 1};
        Make();
        AddLap(1);
        AddLap(2);
        ASSERT_EQ(FilesIn(kFolder), 4u);

        EXPECT_EQ(SendNext(c.answer), "record 1") << "oldest lap first, its record before its trace";
        EXPECT_EQ(files.folders[kFolder].count("000000000001-record.kbo"), c.kept ? 1u : 0u);
        EXPECT_EQ(files.folders[kRefused].count("000000000001-record.kbo"), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(files.folders[kRefused]["000000000001-record.kbo.reply.txt"],
                      "HTTP " + std::to_string(c.answer.status) + "\n" + c.answer.reply);
        }
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.logLine);
        EXPECT_EQ(outbox->PausedForKey(), c.pausedForKey);

        const SendDecision next = outbox->Next(gate);
        if (c.pausedForKey) {
            EXPECT_EQ(next.kind, SendDecision::kIdle);
            clock.steady += 600000;
            EXPECT_EQ(outbox->Next(gate).kind, SendDecision::kIdle) << "time alone does not end the pause";
            gate.keyChecksPassed = 2;  // a key check succeeded
            EXPECT_EQ(outbox->Next(gate).body, "record 1");
        } else if (c.waitMs > 0) {
            EXPECT_EQ(next.kind, SendDecision::kWait);
            EXPECT_EQ(next.waitMs, c.waitMs);
            clock.steady += c.waitMs - 1;
            EXPECT_EQ(outbox->Next(gate).kind, SendDecision::kWait);
            clock.steady += 1;
            EXPECT_EQ(outbox->Next(gate).body, "record 1") << "the same request again, unchanged";
        } else {
            EXPECT_EQ(next.kind, SendDecision::kSend);
            EXPECT_EQ(next.body, "trace 1") << "the queue goes on at once";
        }
        EXPECT_EQ(outbox->RefusedLaps(), 0) << "the lap's trace is still to go";
        EXPECT_EQ(outbox->WaitingLaps(), 2);
    }
}

TEST_F(OutboxTest, FailuresBackOffAndASuccessStartsOver) {
    AddLap(1);
    const std::int64_t expected[] = {5000, 10000, 20000, 40000, 60000, 60000};
    for (std::int64_t wait : expected) {
        EXPECT_EQ(SendNext(kNoAnswer), "record 1");
        const SendDecision d = outbox->Next(gate);
        ASSERT_EQ(d.kind, SendDecision::kWait);
        EXPECT_EQ(d.waitMs, wait);
        clock.steady += wait;
    }
    EXPECT_EQ(SendNext(kOk), "record 1");
    EXPECT_EQ(SendNext(kNoAnswer), "trace 1");
    EXPECT_EQ(outbox->Next(gate).waitMs, 5000);
}

TEST_F(OutboxTest, WhatMayGoDependsOnTheKeyAndTheUpdate) {
    AddLap(1);
    gate = SendGate{false, false, 0};  // key not checked yet (no answer)
    EXPECT_EQ(outbox->Next(gate).kind, SendDecision::kIdle);
    gate = SendGate{true, false, 1};  // mandatory update: records wait, traces go
    EXPECT_EQ(SendNext(kOk), "trace 1");
    EXPECT_EQ(outbox->Next(gate).kind, SendDecision::kIdle);
    EXPECT_EQ(outbox->WaitingLaps(), 1);
    gate = SendGate{true, true, 1};
    EXPECT_EQ(SendNext(kOk), "record 1");
    EXPECT_EQ(outbox->WaitingLaps(), 0);
    EXPECT_EQ(FilesIn(kFolder), 0u);
}

// Lap numbering starts again in a run that finds the outbox empty, so a later refusal may carry
// an earlier one's name: both are kept, each with its own reply, and so is a trace's refusal.
TEST_F(OutboxTest, ARefusalNeverReplacesAnEarlierOne) {
    AddLap(1);
    EXPECT_EQ(SendNext({true, "first reply", 400}), "record 1");
    EXPECT_EQ(SendNext(kOk), "trace 1");
    for (const char* reply : {"second reply", "third reply"}) {
        Make();  // the next start: the outbox is empty, lap numbering starts over
        AddLap(1);
        EXPECT_EQ(SendNext({true, reply, 400}), "record 1");
        EXPECT_EQ(SendNext({true, "trace reply", 422}), "trace 1");
    }
    const std::map<std::string, std::string> expected = {
        {"000000000001-record.kbo", files.folders[kRefused]["000000000001-record.kbo"]},
        {"000000000001-record.kbo.reply.txt", "HTTP 400\nfirst reply"},
        {"000000000001-record (2).kbo", files.folders[kRefused]["000000000001-record (2).kbo"]},
        {"000000000001-record (2).kbo.reply.txt", "HTTP 400\nsecond reply"},
        {"000000000001-record (3).kbo", files.folders[kRefused]["000000000001-record (3).kbo"]},
        {"000000000001-record (3).kbo.reply.txt", "HTTP 400\nthird reply"},
        {"000000000001-trace.kbo", files.folders[kRefused]["000000000001-trace.kbo"]},
        {"000000000001-trace.kbo.reply.txt", "HTTP 422\ntrace reply"},
        {"000000000001-trace (2).kbo", files.folders[kRefused]["000000000001-trace (2).kbo"]},
        {"000000000001-trace (2).kbo.reply.txt", "HTTP 422\ntrace reply"},
    };
    EXPECT_EQ(files.folders[kRefused], expected);
    for (const auto& [name, bytes] : files.folders[kRefused]) {
        if (name.find(".reply.txt") != std::string::npos) continue;
        const auto entry = DecodeOutboxFile(bytes);
        ASSERT_TRUE(entry.has_value()) << name;
        EXPECT_EQ(entry->body, name.find("record") != std::string::npos ? "record 1" : "trace 1") << name;
    }
    EXPECT_EQ(log.back(), "Lap trace refused by the service: HTTP 422. The lap trace of lap 1 (session 7001) "
                          "moved to the refused folder.");
}

// A later start finds what an earlier one left: unfinished writes go, unreadable files are moved
// aside with a log line, and the rest is sent in lap order, numbering on after it.
TEST_F(OutboxTest, AStartTakesUpWhatWasLeft) {
    AddLap(1);
    AddLap(2);
    std::string truncated = files.folders[kFolder]["000000000002-trace.kbo"];
    truncated.resize(truncated.size() - 3);
    files.folders[kFolder]["000000000002-trace.kbo"] = truncated;
    files.folders[kFolder]["000000000003-record.kbo"] = "garbage";
    files.folders[kFolder]["000000000004-record.kbo.tmp"] = "half a write";
    files.folders[kFolder]["notes.txt"] = "not ours";
    log.clear();
    Make();
    EXPECT_EQ(files.folders[kFolder].count("000000000004-record.kbo.tmp"), 0u);
    for (const char* name : {"000000000002-trace.kbo", "000000000003-record.kbo", "notes.txt"}) {
        EXPECT_EQ(files.folders[kRefused].count(name), 1u) << name;
        EXPECT_NE(std::find(log.begin(), log.end(),
                            std::string("Unreadable outbox file moved to the refused folder: ") + name + "."),
                  log.end())
            << name;
    }
    AddLap(9);
    EXPECT_EQ(files.folders[kFolder].count("000000000003-trace.kbo"), 1u) << "numbered on after lap 2";
    EXPECT_EQ(SendNext(kOk), "record 1");
    EXPECT_EQ(SendNext(kOk), "trace 1");
    EXPECT_EQ(SendNext(kOk), "record 2");
    // Altered after the start: found when it is read for sending, moved aside, the queue goes on.
    files.folders[kFolder]["000000000003-record.kbo"] = "KERBSTONE-OUTBOX 1\nkind: record\n";
    log.clear();
    EXPECT_EQ(SendNext(kOk), "trace 9");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Unreadable outbox file moved to the refused folder: 000000000003-record.kbo."}));
    // The name was refused before (the garbage file of the earlier start): both are kept.
    EXPECT_EQ(files.folders[kRefused]["000000000003-record.kbo"], "garbage");
    EXPECT_EQ(files.folders[kRefused]["000000000003-record (2).kbo"], "KERBSTONE-OUTBOX 1\nkind: record\n");
    EXPECT_EQ(files.folders[kRefused]["000000000003-record (2).kbo.reply.txt"], "unreadable outbox file\n");
    EXPECT_EQ(FilesIn(kFolder), 0u);
}

TEST_F(OutboxTest, AnUnwritableOutboxSendsDirectlyOnceAndSaysSoOnce) {
    files.failWrites = true;
    files.folders.erase(kFolder);
    log.clear();
    AddLap(1);
    AddLap(2);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "Outbox not written (its folder cannot be written): laps are sent directly, once."),
              1);
    EXPECT_EQ(SendNext(kNoAnswer), "record 1");
    EXPECT_EQ(outbox->Next(gate).body, "trace 1") << "sent once, as before the outbox: no retry";
    files = MemoryFiles{};
}

TEST_F(OutboxTest, ANearlyFullDiskIsNotWritten) {
    files.freeBytes = kOutboxFreeSpaceReserve;  // not enough beside the reserve
    AddLap(1);
    EXPECT_EQ(FilesIn(kFolder), 0u);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Outbox not written (the disk is nearly full): laps are sent directly, once.");
    EXPECT_EQ(SendNext(kOk), "record 1");
}

TEST(OutboxBounds, OldestTracesGoFirstThenRecords) {
    auto E = [](std::uint64_t seq, OutboxKind kind, std::uint64_t size, std::int64_t created) {
        StoredEntry e;
        e.sequence = seq;
        e.kind = kind;
        e.size = size;
        e.createdUnix = created;
        return e;
    };
    const std::int64_t now = 100 * 86400;
    const std::int64_t fresh = now - 3600;
    const std::int64_t old = now - 31 * 86400;
    struct Case {
        const char* name;
        std::vector<StoredEntry> entries;
        std::uint64_t incoming, maxBytes;
        std::vector<std::pair<std::size_t, PruneReason>> victims;
    } cases[] = {
        {"within both bounds", {E(1, OutboxKind::kRecord, 10, fresh), E(1, OutboxKind::kTrace, 50, fresh)}, 10, 100, {}},
        {"too old goes whatever the size",
         {E(1, OutboxKind::kRecord, 10, old), E(2, OutboxKind::kRecord, 10, fresh)}, 0, 100,
         {{0, PruneReason::kTooOld}}},
        {"over size: oldest trace first",
         {E(1, OutboxKind::kRecord, 10, fresh), E(1, OutboxKind::kTrace, 50, fresh),
          E(2, OutboxKind::kRecord, 10, fresh), E(2, OutboxKind::kTrace, 50, fresh)},
         20, 100, {{1, PruneReason::kOverSize}}},
        {"traces gone, then oldest records",
         {E(1, OutboxKind::kRecord, 40, fresh), E(1, OutboxKind::kTrace, 30, fresh),
          E(2, OutboxKind::kRecord, 40, fresh)},
         10, 60, {{1, PruneReason::kOverSize}, {0, PruneReason::kOverSize}}},
        {"a creation time in the future is not old", {E(1, OutboxKind::kTrace, 10, now + 86400)}, 0, 100, {}},
    };
    for (const Case& c : cases) {
        const std::vector<PruneVictim> got = ChoosePruneVictims(c.entries, c.incoming, now, c.maxBytes);
        ASSERT_EQ(got.size(), c.victims.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].index, c.victims[i].first) << c.name;
            EXPECT_EQ(got[i].reason, c.victims[i].second) << c.name;
        }
    }
}

TEST_F(OutboxTest, TheBoundsRemoveWithALogLine) {
    AddLap(1);
    clock.unix += 31 * 86400;
    AddLap(2);
    EXPECT_EQ(SendNext(kOk), "record 2");
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Outbox entry older than 30 days removed: the lap trace of lap 1 (session 7001)."),
              log.end());
}

TEST_F(OutboxTest, TheJournalHasOneLinePerLapWithoutTheKey) {
    AddLap(1);
    AddLap(2);
    SendNext(kOk);
    SendNext(kOk);
    SendNext({true, "nope", 400});
    SendNext(kOk);
    EXPECT_EQ(files.folders["data"]["laps.csv"],
              "time,session,lap,lap_time,record,trace,last_http_status\r\n"
              "2024-05-01 14:02:07,7001,1,1:31.500,sent,sent,200\r\n"
              "2024-05-01 14:02:07,7001,2,1:31.500,refused,sent,200\r\n");
    EXPECT_EQ(outbox->RefusedLaps(), 1);
    EXPECT_EQ(outbox->LastLapFate(), "Lap 2 refused (HTTP 400)");
}

TEST(OutboxFile, RoundTripAndRejects) {
    OutboxEntry e;
    e.kind = OutboxKind::kTrace;
    e.createdUnix = 1700000000;
    e.subsessionId = -7;
    e.lapNumber = 12;
    e.lapTime = 92.345f;
    e.body = std::string("{\"points\":[]}\0\n\r", 16);
    const std::string file = EncodeOutboxFile(e);
    const auto back = DecodeOutboxFile(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, e.body);
    EXPECT_EQ(back->kind, e.kind);
    EXPECT_EQ(back->subsessionId, -7);
    EXPECT_EQ(back->lapNumber, 12);
    EXPECT_EQ(back->createdUnix, 1700000000);
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        EXPECT_FALSE(DecodeOutboxFile(file.substr(0, cut))) << "cut at " << cut;
    }
    std::string flipped = file;
    flipped.back() ^= 1;
    EXPECT_FALSE(DecodeOutboxFile(flipped));
    EXPECT_FALSE(DecodeOutboxFile(file + "x"));
    std::string otherVersion = file;
    otherVersion[17] = '2';
    EXPECT_FALSE(DecodeOutboxFile(otherVersion));
}
