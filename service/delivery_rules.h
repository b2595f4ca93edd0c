// The rules of delivery that need neither threads nor files: how long to wait before the next try,
// what each answer of the service leads to, the outbox file format and names, which entries the
// bounds remove, and the short texts the window, the tray and the lap journal show. The outbox
// (outbox.h) and the key verification apply them; unit tests drive them with a scripted clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/http_request.h"

// ---- Retry schedule ------------------------------------------------------------------------

// Waits between tries after an answer that is not a rejection: 5 s, doubling, at most 60 s; each
// wait is shortened by up to a fifth at random so that many programs that lost the service at the
// same moment do not all come back in step.
constexpr std::int64_t kFirstRetryMs = 5000;
constexpr std::int64_t kMaxRetryMs = 60000;
constexpr double kRetryJitter = 0.2;

class RetrySchedule {
public:
    // random() returns a value in [0, 1); tests pass a fixed one.
    explicit RetrySchedule(std::function<double()> random);

    // The wait before the next try after one more failure.
    std::int64_t NextDelayMs();
    // A success: the next failure waits the first delay again.
    void Reset() { failures_ = 0; }
    int Failures() const { return failures_; }

private:
    std::function<double()> random_;
    int failures_ = 0;
};

// The wait without jitter after the given number of failures (1 for the first).
std::int64_t RetryDelayWithoutJitterMs(int failures);

// ---- Answers -------------------------------------------------------------------------------

enum class AnswerAction {
    kDone,         // 2xx: the service took it; removed for good
    kRetry,        // no answer, 5xx, 429 or anything unexpected: kept, tried again after a wait
    kPauseForKey,  // 401 or 403: kept; nothing more is sent until a key check succeeds
    kRefuse,       // any other 4xx: moved to the refused folder, never sent again
};

AnswerAction ActionForAnswer(const ServiceOutcome& outcome);

// True for an answer to the key check that is not about the key: no answer, an empty reply, a 5xx
// or a 429. The check is then tried again instead of asking for a new key.
bool IsUnreachableAnswer(const ServiceOutcome& outcome);

// ---- Outbox files --------------------------------------------------------------------------

enum class OutboxKind : int { kRecord = 1, kTrace = 2 };

// One request body as it waits on disk, with what is needed to send it and to name it in the
// journal. The key is never part of it: it is added when the request is sent.
struct OutboxEntry {
    std::uint64_t sequence = 0;      // lap order: laps are sent oldest first
    OutboxKind kind = OutboxKind::kRecord;
    std::int64_t createdUnix = 0;    // seconds since 1970 when the lap was handed over
    std::int64_t subsessionId = 0;
    std::int32_t lapNumber = 0;
    float lapTime = 0.0f;            // seconds, for the journal
    std::string body;                // the exact request body
};

// Every file starts with this line; a file of another format or version is not read.
constexpr char kOutboxMagic[] = "KERBSTONE-OUTBOX 1\n";
// Largest body a file may declare (a few hours' trace is far less); a larger claim is garbage.
constexpr std::uint64_t kMaxOutboxBody = 64ull * 1024 * 1024;

std::string EncodeOutboxFile(const OutboxEntry& entry);

// The entry a file holds, or nothing for a file that is truncated, altered or of another format.
std::optional<OutboxEntry> DecodeOutboxFile(const std::string& bytes);

// "000000000042-record.kbo" / "000000000042-trace.kbo": byte order is lap order, record first.
std::string OutboxFileName(std::uint64_t sequence, OutboxKind kind);
// The sequence and kind of a name OutboxFileName makes; nothing for any other name.
std::optional<std::pair<std::uint64_t, OutboxKind>> ParseOutboxFileName(const std::string& name);
// A temporary file left by a write that did not finish (".tmp" at the end).
bool IsOutboxTempName(const std::string& name);
// The file beside a refused entry that keeps the service's status and reply.
std::string RefusedReplyName(const std::string& entryName);

// ---- Bounds --------------------------------------------------------------------------------

constexpr std::uint64_t kOutboxMaxBytes = 256ull * 1024 * 1024;
constexpr std::int64_t kOutboxMaxAgeSeconds = 30ll * 24 * 60 * 60;
// Room the disk must keep beyond a new file, so that the outbox never fills it.
constexpr std::uint64_t kOutboxFreeSpaceReserve = 64ull * 1024 * 1024;

struct StoredEntry {
    std::string name;
    std::uint64_t sequence = 0;
    OutboxKind kind = OutboxKind::kRecord;
    std::uint64_t size = 0;
    std::int64_t createdUnix = 0;
};

enum class PruneReason { kTooOld, kOverSize };
struct PruneVictim {
    std::size_t index;  // into the entries passed in
    PruneReason reason;
};

// Which entries go so that none is older than the age bound and the rest fit the size bound,
// adding `incoming` bytes: first everything too old, then the oldest traces, then the oldest
// records. Entries are given in lap order.
std::vector<PruneVictim> ChoosePruneVictims(const std::vector<StoredEntry>& entries,
                                            std::uint64_t incoming, std::int64_t nowUnix,
                                            std::uint64_t maxBytes = kOutboxMaxBytes,
                                            std::int64_t maxAgeSeconds = kOutboxMaxAgeSeconds);

// ---- What the racer sees -------------------------------------------------------------------

enum class PartState { kNone, kWaiting, kSent, kRefused, kSentDirectly, kFailed, kRemoved };
const char* PartStateText(PartState state);

// One line of laps.csv: local time, session, lap, lap time, record state, trace state, last HTTP
// status (empty when there was no answer). No key, nothing the racer did not drive.
std::string JournalLine(const std::string& localTime, std::int64_t subsessionId,
                        std::int32_t lapNumber, float lapTime, PartState record, PartState trace,
                        int lastStatus);
constexpr char kJournalHeader[] = "time,session,lap,lap_time,record,trace,last_http_status";
constexpr std::uint64_t kJournalMaxBytes = 1024 * 1024;
