// The outbox and its queue rules (see outbox.h).
#include "service/outbox.h"

#include <algorithm>
#include <set>
#include <vector>

#include "service/lap_upload.h"

namespace {

// Subfolder of folder_ that takes parts which can never be sent, each with a reply file beside it.
constexpr char kRefusedFolderName[] = "refused";
// The lap journal; FinishLapIfDone renames it to kOldJournalName once it reaches kJournalMaxBytes,
// replacing any older copy.
constexpr char kJournalName[] = "laps.csv";
constexpr char kOldJournalName[] = "laps.old.csv";

// Lap 5 of subsession 123 gives "lap 5 (session 123)".
std::string LapName(std::int32_t lapNumber, std::int64_t subsessionId) {
    return "lap " + std::to_string(lapNumber) + " (session " + std::to_string(subsessionId) + ")";
}

// The first words of a log line for an answer, in the style of the lap record's own lines.
std::string OutcomeText(OutboxKind kind, const ServiceOutcome& outcome) {
    // Records reuse the upload's own wording, so their lines read the same with or without the
    // outbox; traces follow the same pattern.
    if (kind == OutboxKind::kRecord) return LapUploadLogLine(outcome);
    if (!outcome.sent) return "Failed to send lap trace: no answer from the service.";
    if (IsSuccessStatus(outcome.status)) return "Successfully sent lap trace.";
    return "Lap trace refused by the service: HTTP " + std::to_string(outcome.status) + ".";
}

// The words for an answer after which the part is kept and tried again: the service did not take
// it, which is no refusal.
std::string RetryOutcomeText(OutboxKind kind, const ServiceOutcome& outcome) {
    // A part that went unanswered gets the ordinary no-answer line; an answered one names its
    // status as "not taken", since a retried part was not refused.
    if (!outcome.sent) return OutcomeText(kind, outcome);
    return std::string(kind == OutboxKind::kRecord ? "Lap data" : "Lap trace") +
           " not taken by the service: HTTP " + std::to_string(outcome.status) + ".";
}

// A name in refused\ that neither an earlier refusal nor its reply file has: lap numbers start
// again in a run that found the outbox empty, and a refusal is kept, never replaced.
// "000000000001-record.kbo" becomes "000000000001-record (2).kbo", and so on.
std::string FreeRefusedName(const std::string& name, const std::vector<FileListing>& present) {
    // A candidate is free only when neither it nor its reply file name is present in the listing.
    std::set<std::string> taken;
    for (const FileListing& file : present) taken.insert(file.name);
    auto isFree = [&taken](const std::string& candidate) {
        return taken.count(candidate) == 0 && taken.count(RefusedReplyName(candidate)) == 0;
    };
    if (isFree(name)) return name;
    // The counter goes before the last dot; a name without a dot gets " (n)" at its end. The loop
    // ends because the listing is finite.
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (std::size_t n = 2;; ++n) {
        const std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (isFree(candidate)) return candidate;
    }
}

// Queue order: by sequence, then by the kind's numeric value, so both parts of a lap sit together
// and queue_ stays sorted for Add's binary insertion.
bool PartBefore(const QueuedPart& a, const QueuedPart& b) {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    return static_cast<int>(a.kind) < static_cast<int>(b.kind);
}

}  // namespace

// The retry schedule draws its jitter from the clock's random source.
Outbox::Outbox(OutboxFiles& files, std::string folder, OutboxClock clock, LogSink log)
    : files_(files), folder_(std::move(folder)), clock_(std::move(clock)), log_(std::move(log)),
      retry_(clock_.random) {}

std::string Outbox::PartName(OutboxKind kind) {
    return kind == OutboxKind::kRecord ? "lap data" : "lap trace";
}

// Without a folder there is no refused folder either; the empty path is returned.
std::string Outbox::RefusedFolder() const {
    return folder_.empty() ? std::string() : files_.Join(folder_, kRefusedFolderName);
}

// log_ may be empty; lines are then dropped.
void Outbox::Log(const std::string& line) const {
    if (log_) log_(line);
}

// Rebuilds the queue from the files left in folder_. Without a folder, or when it cannot be made,
// writable_ is cleared and nothing is loaded.
void Outbox::Open() {
    if (folder_.empty() || !files_.MakeFolder(folder_)) {
        writable_ = false;
        return;
    }
    files_.MakeFolder(RefusedFolder());
    std::vector<FileListing> listing = files_.List(folder_);
    // Sorted by name, so the files load in a fixed order and not in whatever order the listing
    // gives.
    std::sort(listing.begin(), listing.end(),
              [](const FileListing& a, const FileListing& b) { return a.name < b.name; });
    for (const FileListing& file : listing) {
        if (IsOutboxTempName(file.name)) {
            // A write that a kill or a power loss cut short: its lap was never sent from it.
            files_.Remove(folder_, file.name);
            continue;
        }
        std::string bytes;
        const auto parsed = ParseOutboxFileName(file.name);
        std::optional<OutboxEntry> entry;
        if (parsed && files_.ReadWhole(folder_, file.name, bytes)) entry = DecodeOutboxFile(bytes);
        if (!entry || entry->kind != parsed->second) {
            QueuedPart stray;
            stray.name = file.name;
            MoveToRefused(stray, "unreadable outbox file\n");
            Log("Unreadable outbox file moved to the refused folder: " + file.name + ".");
            continue;
        }
        QueuedPart part;
        part.name = file.name;
        part.sequence = parsed->first;
        part.kind = parsed->second;
        part.size = bytes.size();
        part.createdUnix = entry->createdUnix;
        queue_.push_back(part);
        // The lap's fate is rebuilt from the file's own fields, so later log lines and the journal
        // can name the lap.
        LapFate& fate = laps_[part.sequence];
        fate.subsessionId = entry->subsessionId;
        fate.lapNumber = entry->lapNumber;
        fate.lapTime = entry->lapTime;
        (part.kind == OutboxKind::kRecord ? fate.record : fate.trace) = PartState::kWaiting;
        // nextSequence_ ends one past the highest stored sequence, so new laps never reuse one
        // still on disk.
        nextSequence_ = std::max(nextSequence_, part.sequence + 1);
    }
    // Applies the age and size bounds to what was found, with nothing incoming.
    Prune(0);
}

bool Outbox::Add(OutboxEntry entry) {
    // Parts of the same subsession and lap in a row share one sequence; any other lap takes the
    // next. A record then a trace for lap 4 both get sequence n, and lap 5 gets n+1.
    if (!haveLast_ || entry.subsessionId != lastSubsession_ || entry.lapNumber != lastLap_) {
        haveLast_ = true;
        lastSubsession_ = entry.subsessionId;
        lastLap_ = entry.lapNumber;
        ++nextSequence_;
    }
    // When Open left nextSequence_ at 8, the first Add raises it to 9 and uses 8.
    entry.sequence = nextSequence_ - 1;
    LapFate& fate = laps_[entry.sequence];
    fate.subsessionId = entry.subsessionId;
    fate.lapNumber = entry.lapNumber;
    fate.lapTime = entry.lapTime;
    (entry.kind == OutboxKind::kRecord ? fate.record : fate.trace) = PartState::kWaiting;

    QueuedPart part;
    part.sequence = entry.sequence;
    part.kind = entry.kind;
    part.createdUnix = entry.createdUnix;

    bool stored = false;
    if (folder_.empty()) {
        WriteUnwritableOnce("no folder for it");
    } else {
        const std::string bytes = EncodeOutboxFile(entry);
        // Prunes for the incoming size before the free-space check, so the bounds can make room
        // for this entry first.
        Prune(bytes.size());
        const std::uint64_t free = files_.FreeBytes(folder_);
        // The file must fit and still leave kOutboxFreeSpaceReserve bytes free on the disk.
        if (free < bytes.size() + kOutboxFreeSpaceReserve) {
            WriteUnwritableOnce("the disk is nearly full");
        } else if (!files_.MakeFolder(folder_) ||
                   !files_.WriteDurably(folder_, OutboxFileName(entry.sequence, entry.kind), bytes)) {
            WriteUnwritableOnce("its folder cannot be written");
        } else {
            part.name = OutboxFileName(entry.sequence, entry.kind);
            part.size = bytes.size();
            stored = true;
        }
    }
    // writable_ reflects only the latest Add.
    writable_ = stored;
    // A part that could not be stored keeps its body in memory and has an empty name; Next and
    // Settle treat it as a single direct send.
    if (!stored) part.body = std::move(entry.body);
    // upper_bound places the part after any equal one, keeping queue_ sorted by PartBefore.
    queue_.insert(std::upper_bound(queue_.begin(), queue_.end(), part, PartBefore), std::move(part));
    return stored;
}

// The reason is logged only while unwritableLogged_ is clear, which this method sets.
void Outbox::WriteUnwritableOnce(const std::string& reason) {
    if (unwritableLogged_) return;
    unwritableLogged_ = true;
    Log("Outbox not written (" + reason + "): laps are sent directly, once.");
}

// Chooses the next part to send, or a wait. The loop repeats only after an unreadable file has
// been removed; every other case returns, with the default decision meaning nothing to send.
SendDecision Outbox::Next(const SendGate& gate) {
    SendDecision decision;
    for (;;) {
        if (queue_.empty()) return decision;
        if (paused_) {
            // A pause lifts only when some kind is allowed and keyChecksPassed has changed since
            // the pause.
            if (!(gate.recordsAllowed || gate.tracesAllowed) || gate.keyChecksPassed == pausedAtChecks_) {
                return decision;
            }
            paused_ = false;
        }
        if (!gate.tracesAllowed && !gate.recordsAllowed) return decision;
        const std::int64_t now = clock_.steadyMs();
        // While the backoff runs, the remaining time is returned, e.g. nextTryMs_ 12000 at now
        // 9500 gives a 2500 ms wait.
        if (now < nextTryMs_) {
            decision.kind = SendDecision::kWait;
            decision.waitMs = nextTryMs_ - now;
            return decision;
        }
        // Records wait while a mandatory update is pending; traces need not wait for them.
        std::size_t index = 0;
        // Takes the first part in queue order whose kind the gate allows; with only traces
        // allowed, records at the front are skipped.
        while (index < queue_.size() && !(queue_[index].kind == OutboxKind::kRecord ? gate.recordsAllowed
                                                                                    : gate.tracesAllowed)) {
            ++index;
        }
        if (index == queue_.size()) return decision;

        QueuedPart& part = queue_[index];
        // An in-memory part is sent from a copy of its body and stays queued until Settle.
        if (part.name.empty()) {
            decision.kind = SendDecision::kSend;
            decision.part = part;
            decision.body = part.body;
            return decision;
        }
        std::string bytes;
        std::optional<OutboxEntry> entry;
        // Stored parts are read again for each send, so their bodies are not held in memory.
        if (files_.ReadWhole(folder_, part.name, bytes)) entry = DecodeOutboxFile(bytes);
        if (entry && entry->kind == part.kind) {
            decision.kind = SendDecision::kSend;
            decision.part = part;
            decision.body = std::move(entry->body);
            return decision;
        }
        // Altered or cut since it was written: it can never be sent as it was meant.
        const QueuedPart bad = part;
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
        MoveToRefused(bad, "unreadable outbox file\n");
        Log("Unreadable outbox file moved to the refused folder: " + bad.name + ".");
        // The lap's fate marks this part failed, and the lap is finished if no part of it remains
        // queued.
        SetPartState(bad.sequence, bad.kind, PartState::kFailed, 0);
        FinishLapIfDone(bad.sequence);
    }
}

// Applies the answer to a part Next chose. The part is found again by sequence and kind, since the
// queue may have changed while it was sent.
AnswerAction Outbox::Settle(const QueuedPart& part, const ServiceOutcome& outcome, const SendGate& gate) {
    const AnswerAction action = ActionForAnswer(outcome);
    auto found = std::find_if(queue_.begin(), queue_.end(), [&part](const QueuedPart& p) {
        return p.sequence == part.sequence && p.kind == part.kind;
    });
    const std::string outcomeText = OutcomeText(part.kind, outcome);
    if (found == queue_.end()) {
        // Removed by the bounds while it was being sent; its answer changes nothing.
        Log(outcomeText);
        return action;
    }
    const std::int64_t now = clock_.steadyMs();
    // 0 for an unsent part, so SetPartState leaves the lap's last status as it was.
    const int status = outcome.sent ? outcome.status : 0;

    if (part.name.empty()) {
        // Sent directly, without an outbox: once, whatever the answer, as before the outbox. A
        // trace that went is not logged, as it never was; one that was lost is.
        queue_.erase(found);
        // A direct send is removed whatever the answer; no retry is possible without its file.
        if (part.kind == OutboxKind::kRecord || action != AnswerAction::kDone) Log(outcomeText);
        SetPartState(part.sequence, part.kind,
                     action == AnswerAction::kDone ? PartState::kSentDirectly : PartState::kFailed, status);
        FinishLapIfDone(part.sequence);
        return action;
    }

    switch (action) {
        case AnswerAction::kDone:
            files_.Remove(folder_, part.name);
            queue_.erase(found);
            // A success resets the backoff, so the next part can go at once.
            retry_.Reset();
            nextTryMs_ = 0;
            if (part.kind == OutboxKind::kRecord) Log(outcomeText);
            SetPartState(part.sequence, part.kind, PartState::kSent, status);
            FinishLapIfDone(part.sequence);
            break;
        case AnswerAction::kRetry: {
            // The part stays where it is, and nextTryMs_ holds back every part, not only this one.
            const std::int64_t delay = retry_.NextDelayMs();
            nextTryMs_ = now + delay;
            Log(RetryOutcomeText(part.kind, outcome) + " Trying again in " + std::to_string((delay + 999) / 1000) + " s.");
            SetPartState(part.sequence, part.kind, PartState::kWaiting, status);
            break;
        }
        case AnswerAction::kPauseForKey:
            paused_ = true;
            // Records the check count, so Next resumes only after a later verification has
            // succeeded.
            pausedAtChecks_ = gate.keyChecksPassed;
            nextTryMs_ = now + retry_.NextDelayMs();
            Log(outcomeText + " Sending paused until the API key is verified again.");
            SetPartState(part.sequence, part.kind, PartState::kWaiting, status);
            break;
        case AnswerAction::kRefuse: {
            const QueuedPart refused = *found;
            queue_.erase(found);
            // The reply file keeps the status line followed by the service's reply.
            MoveToRefused(refused, "HTTP " + std::to_string(status) + "\n" + outcome.reply);
            retry_.Reset();
            nextTryMs_ = 0;
            const LapFate& fate = laps_[part.sequence];
            Log(outcomeText + " The " + PartName(part.kind) + " of " +
                LapName(fate.lapNumber, fate.subsessionId) + " moved to the refused folder.");
            SetPartState(part.sequence, part.kind, PartState::kRefused, status);
            FinishLapIfDone(part.sequence);
            break;
        }
    }
    return action;
}

// The name is chosen against the refused folder's current listing, and the note is written beside
// it under its reply name.
void Outbox::MoveToRefused(const QueuedPart& part, const std::string& note) {
    const std::string refused = RefusedFolder();
    files_.MakeFolder(refused);
    const std::string name = FreeRefusedName(part.name, files_.List(refused));
    // When the move fails the file is removed and no note is written.
    if (!files_.Move(folder_, part.name, refused, name)) {
        // Cannot be kept aside: remove it rather than trip over it on every start.
        files_.Remove(folder_, part.name);
        return;
    }
    files_.WriteDurably(refused, RefusedReplyName(name), note);
}

// Only stored parts (with names) count towards the bounds; in-memory parts are neither counted nor
// removed. victim.index refers to stored, mapped back through queueIndex.
void Outbox::Prune(std::uint64_t incoming) {
    std::vector<StoredEntry> stored;
    std::vector<std::size_t> queueIndex;
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        if (queue_[i].name.empty()) continue;
        StoredEntry entry;
        entry.name = queue_[i].name;
        entry.sequence = queue_[i].sequence;
        entry.kind = queue_[i].kind;
        entry.size = queue_[i].size;
        entry.createdUnix = queue_[i].createdUnix;
        stored.push_back(entry);
        queueIndex.push_back(i);
    }
    std::vector<PruneVictim> victims = ChoosePruneVictims(stored, incoming, clock_.unixSeconds());
    if (victims.empty()) return;
    std::set<std::uint64_t> touched;
    std::vector<std::size_t> erase;
    for (const PruneVictim& victim : victims) {
        const QueuedPart& part = queue_[queueIndex[victim.index]];
        const LapFate& fate = laps_[part.sequence];
        files_.Remove(folder_, part.name);
        const std::string what = "the " + PartName(part.kind) + " of " + LapName(fate.lapNumber, fate.subsessionId);
        Log(victim.reason == PruneReason::kTooOld
                ? "Outbox entry older than 30 days removed: " + what + "."
                : "Outbox over 256 MB: oldest entry removed, " + what + ".");
        SetPartState(part.sequence, part.kind, PartState::kRemoved, 0);
        touched.insert(part.sequence);
        erase.push_back(queueIndex[victim.index]);
    }
    // Erased from the highest index down, so the indices not yet erased stay valid.
    std::sort(erase.rbegin(), erase.rend());
    for (std::size_t index : erase) queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
    // Laps are finished only after all victims have left the queue, and each touched lap once.
    for (std::uint64_t sequence : touched) FinishLapIfDone(sequence);
}

// A status of 0 leaves lastStatus unchanged; a refusal sets fate.refused, which this method never
// clears.
void Outbox::SetPartState(std::uint64_t sequence, OutboxKind kind, PartState state, int status) {
    LapFate& fate = laps_[sequence];
    (kind == OutboxKind::kRecord ? fate.record : fate.trace) = state;
    if (status > 0) fate.lastStatus = status;
    if (state == PartState::kRefused) {
        fate.refused = true;
        fate.refusedStatus = status;
    }
}

// Counts distinct sequences, so a lap with both parts queued counts once.
int Outbox::WaitingLaps() const {
    std::set<std::uint64_t> laps;
    for (const QueuedPart& part : queue_) laps.insert(part.sequence);
    return static_cast<int>(laps.size());
}

// A lap finishes only when no part of its sequence is queued; its fate is then erased, so a second
// call does nothing.
void Outbox::FinishLapIfDone(std::uint64_t sequence) {
    for (const QueuedPart& part : queue_) {
        if (part.sequence == sequence) return;
    }
    auto found = laps_.find(sequence);
    if (found == laps_.end()) return;
    const LapFate fate = found->second;
    laps_.erase(found);
    if (fate.refused) ++refusedLaps_;

    const std::string now = clock_.localTime ? clock_.localTime() : std::string();
    // From a text of at least 16 characters, the five starting at index 11 are used; a shorter
    // text is used whole.
    const std::string clock = now.size() >= 16 ? now.substr(11, 5) : now;
    const std::string lap = "Lap " + std::to_string(fate.lapNumber);
    // A refusal outranks a send. A lap counts as sent when its record went, stored or direct, or
    // when it had no record and its trace was sent.
    if (fate.refused) {
        lastLapFate_ = lap + " refused (HTTP " + std::to_string(fate.refusedStatus) + ")";
    } else if (fate.record == PartState::kSent || fate.record == PartState::kSentDirectly ||
               (fate.record == PartState::kNone && fate.trace == PartState::kSent)) {
        lastLapFate_ = lap + " sent " + clock;
    } else {
        lastLapFate_ = lap + " not sent";
    }

    // Without a journal folder only lastLapFate_ is updated.
    if (journalFolder_.empty()) return;
    std::uint64_t size = 0;
    bool exists = false;
    for (const FileListing& file : files_.List(journalFolder_)) {
        if (file.name == kJournalName) exists = true, size = file.size;
    }
    // At or above kJournalMaxBytes the journal is renamed to the old name, replacing any earlier
    // one, and a new file starts.
    if (exists && size >= kJournalMaxBytes) {
        files_.Remove(journalFolder_, kOldJournalName);
        files_.Rename(journalFolder_, kJournalName, kOldJournalName);
        exists = false;
    }
    std::string text;
    // The header is written only when a new journal file begins.
    if (!exists) text = std::string(kJournalHeader) + "\r\n";
    text += JournalLine(now, fate.subsessionId, fate.lapNumber, fate.lapTime, fate.record, fate.trace,
                        fate.lastStatus) + "\r\n";
    files_.Append(journalFolder_, kJournalName, text);
}
