// The outbox: every lap's request bodies on disk until the service has taken them, and the queue
// rules the sender follows (delivery_rules.h). No threads here and no clock of its own: the
// delivery thread (delivery.h) owns one Outbox and asks it what to do next; tests drive it with a
// scripted clock, an in-memory file fake and scripted answers.
//
// Files live in one folder, named so that byte order is lap order (record before trace); entries
// the service refused go to its "refused" sub-folder with the status and reply beside them, and
// so does a file that cannot be read back. Where the folder cannot be written, a lap is kept in
// memory and sent once, directly, as the program did before it had an outbox.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "service/delivery_rules.h"
#include "service/outbox_files.h"

struct OutboxClock {
    std::function<std::int64_t()> steadyMs;     // monotonic milliseconds
    std::function<std::int64_t()> unixSeconds;  // wall clock, for the age bound
    std::function<double()> random;             // [0, 1), for the retry jitter
    std::function<std::string()> localTime;     // "YYYY-mm-dd HH:MM:SS", for the journal
};

// What must hold for a request to go out.
struct SendGate {
    bool tracesAllowed = false;      // the key is verified, or was rejected (traces went then too)
    bool recordsAllowed = false;     // the key is verified and no mandatory update is pending
    unsigned keyChecksPassed = 0;    // successful key checks so far, to end a pause after 401/403
};

// One waiting request.
struct QueuedPart {
    std::string name;        // file name in the outbox; empty for a part kept in memory
    std::uint64_t sequence = 0;
    OutboxKind kind = OutboxKind::kRecord;
    std::uint64_t size = 0;
    std::int64_t createdUnix = 0;
    std::string body;        // only for a part kept in memory
};

struct SendDecision {
    enum Kind { kIdle, kWait, kSend } kind = kIdle;
    std::int64_t waitMs = 0;  // kWait: until the next try
    QueuedPart part;          // kSend: what to send
    std::string body;         // kSend: the exact body
};

class Outbox {
public:
    using LogSink = std::function<void(const std::string&)>;

    // folder empty: no outbox at all (no data folder); every part is sent directly.
    Outbox(OutboxFiles& files, std::string folder, OutboxClock clock, LogSink log);

    // Takes up what an earlier run left: removes unfinished temporary files, moves files that do
    // not belong to refused\, orders the rest and applies the bounds.
    void Open();

    // Stores one part of a lap before its first send. Parts of the same lap (same session and
    // lap number, handed over one after the other) share a sequence. Returns false when the part
    // could not be written and is kept in memory to be sent once.
    bool Add(OutboxEntry entry);

    // The next step for the sender at this moment.
    SendDecision Next(const SendGate& gate);

    // Applies the service's answer to the part Next handed out.
    AnswerAction Settle(const QueuedPart& part, const ServiceOutcome& outcome, const SendGate& gate);

    // Laps (not parts) with something still to send, and laps refused during this run.
    int WaitingLaps() const;
    int RefusedLaps() const { return refusedLaps_; }
    // "Lap 12 sent 14:02", "Lap 12 refused (HTTP 400)", ...; empty before the first outcome.
    const std::string& LastLapFate() const { return lastLapFate_; }
    bool PausedForKey() const { return paused_; }
    std::size_t QueuedParts() const { return queue_.size(); }
    bool Writable() const { return writable_; }

    std::string RefusedFolder() const;
    // laps.csv lives beside the outbox folder.
    std::string JournalFolder() const { return journalFolder_; }
    void SetJournalFolder(std::string folder) { journalFolder_ = std::move(folder); }

private:
    struct LapFate {
        std::int64_t subsessionId = 0;
        std::int32_t lapNumber = 0;
        float lapTime = 0.0f;
        PartState record = PartState::kNone;
        PartState trace = PartState::kNone;
        int lastStatus = 0;
        bool refused = false;
        int refusedStatus = 0;
    };

    void Log(const std::string& line) const;
    void RemoveAt(std::size_t index);
    void Prune(std::uint64_t incoming);
    void MoveToRefused(const QueuedPart& part, const std::string& note);
    void WriteUnwritableOnce(const std::string& reason);
    void SetPartState(std::uint64_t sequence, OutboxKind kind, PartState state, int status);
    void FinishLapIfDone(std::uint64_t sequence);
    static std::string PartName(OutboxKind kind);

    OutboxFiles& files_;
    std::string folder_;
    std::string journalFolder_;
    OutboxClock clock_;
    LogSink log_;
    RetrySchedule retry_;
    std::deque<QueuedPart> queue_;  // lap order
    std::map<std::uint64_t, LapFate> laps_;
    std::uint64_t nextSequence_ = 1;
    std::int64_t lastSubsession_ = 0;
    std::int32_t lastLap_ = 0;
    bool haveLast_ = false;
    bool writable_ = true;
    bool unwritableLogged_ = false;
    bool paused_ = false;
    unsigned pausedAtChecks_ = 0;
    std::int64_t nextTryMs_ = 0;
    int refusedLaps_ = 0;
    std::string lastLapFate_;
};
