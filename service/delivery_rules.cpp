// The rules of delivery (see delivery_rules.h).
#include "service/delivery_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// FNV-1a over the body: finds a body altered or cut inside its declared length.
std::uint64_t Checksum(const std::string& bytes) {
    // FNV-1a over the body: finds a body altered or cut inside its declared length.
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) {
        // Each byte is taken as unsigned before the XOR, so a byte above 0x7F mixes in as 128..255
        // and not as a sign-extended value, whether char is signed or not.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Reads "<field>: <value>\n" at pos; false when the text there is anything else.
bool ReadField(const std::string& bytes, std::size_t& pos, const char* field, std::string& value) {
    const std::size_t fieldLength = std::strlen(field);
    if (bytes.compare(pos, fieldLength, field) != 0) return false;
    pos += fieldLength;
    if (bytes.compare(pos, 2, ": ") != 0) return false;
    pos += 2;
    // The value runs to the first line end after ": "; on success pos is left just past that line
    // end, where the next field's name starts, so the calls in DecodeOutboxFile chain in header
    // order.
    const std::size_t end = bytes.find('\n', pos);
    // A header line is short; a missing line end within 40 bytes is not a header.
    if (end == std::string::npos || end - pos > 40) return false;
    value = bytes.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

// Accepts text only when from_chars consumes all of it: "12" gives 12, while "", " 12", "+12",
// "12x" or a value beyond T's range fail, so a header number can carry no stray bytes and cannot
// wrap into a smaller value.
template <typename T>
bool ParseWhole(const std::string& text, T& value, int base = 10) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto result = std::from_chars(first, last, value, base);
    return result.ec == std::errc() && result.ptr == last;
}

}  // namespace

RetrySchedule::RetrySchedule(std::function<double()> random) : random_(std::move(random)) {}

// Doubles once per failure after the first and stops as soon as the cap is reached, so the value
// cannot overflow: 1 failure gives 5000, 2 give 10000, 3 give 20000, 4 give 40000, 5 give 80000
// clamped to 60000, and any later count 60000; a count of 0 or less gives 5000.
std::int64_t RetryDelayWithoutJitterMs(int failures) {
    std::int64_t delay = kFirstRetryMs;
    for (int i = 1; i < failures && delay < kMaxRetryMs; ++i) delay *= 2;
    return std::min(delay, kMaxRetryMs);
}

// The failure is counted before the delay is taken, so the first call after construction or Reset
// uses the 5000 ms step. The jitter takes off up to kRetryJitter of the full wait: full 60000 with
// r 0.5 gives 60000 - 6000 = 54000, and r just under 1 gives 48001.
std::int64_t RetrySchedule::NextDelayMs() {
    if (failures_ < 1000) ++failures_;  // the delay stopped growing long before
    const std::int64_t full = RetryDelayWithoutJitterMs(failures_);
    double r = random_ ? random_() : 0.0;
    // Without a function, and for a value outside [0, 1) including NaN, which fails both
    // comparisons, r is 0 and the full wait is used, so the result stays above four fifths of the
    // full wait and never exceeds it.
    if (!(r >= 0.0 && r < 1.0)) r = 0.0;
    return full - static_cast<std::int64_t>(static_cast<double>(full) * kRetryJitter * r);
}

// A failed send is kRetry before any status is looked at. 401, 403 and 429 lie inside 400..499, so
// they must be tested before that range: 403 is kPauseForKey, 429 kRetry, 404 kRefuse, and 302 or
// 0 kRetry.
AnswerAction ActionForAnswer(const ServiceOutcome& outcome) {
    if (!outcome.sent) return AnswerAction::kRetry;
    const int status = outcome.status;
    if (IsSuccessStatus(status)) return AnswerAction::kDone;
    if (status == 401 || status == 403) return AnswerAction::kPauseForKey;
    if (status == 429) return AnswerAction::kRetry;
    if (status >= 400 && status <= 499) return AnswerAction::kRefuse;
    // 5xx, and a status that could not be read or makes no sense: nothing says the request was
    // wrong, so it is kept.
    return AnswerAction::kRetry;
}

// A sent answer with an empty reply body counts as unreachable whatever its status, e.g. a 401
// with no body; with a body, only 429 and 500..599 do.
bool IsUnreachableAnswer(const ServiceOutcome& outcome) {
    if (!outcome.sent || outcome.reply.empty()) return true;
    return outcome.status == 429 || (outcome.status >= 500 && outcome.status <= 599);
}

// Writes the header fields in the order DecodeOutboxFile reads them, then an empty line, then the
// body unchanged. The checksum is always 16 hexadecimal digits, which the decoder requires. The
// lap time becomes whole milliseconds, 83.4567 s giving 83457, and a NaN or infinite one 0.
std::string EncodeOutboxFile(const OutboxEntry& entry) {
    char header[400];
    const int length = std::snprintf(
        header, sizeof header,
        "%skind: %s\ncreated: %lld\nsession: %lld\nlap: %ld\nlap_time_ms: %lld\nlength: %llu\n"
        "checksum: %016llx\n\n",
        kOutboxMagic, entry.kind == OutboxKind::kRecord ? "record" : "trace",
        static_cast<long long>(entry.createdUnix), static_cast<long long>(entry.subsessionId),
        static_cast<long>(entry.lapNumber),
        static_cast<long long>(std::isfinite(entry.lapTime) ? std::llround(entry.lapTime * 1000.0) : 0),
        static_cast<unsigned long long>(entry.body.size()),
        static_cast<unsigned long long>(Checksum(entry.body)));
    // A negative return from snprintf gives an empty header here and not a huge size_t length.
    std::string file(header, static_cast<std::size_t>(std::max(length, 0)));
    file += entry.body;
    return file;
}

// Each step rejects rather than guesses. A wrong first line, a missing or misplaced field, a
// header line over 40 bytes, no empty line, an unknown kind, a number with stray characters, a
// checksum not 16 digits, a length unlike the bytes that follow, or a checksum mismatch all give
// nothing.
std::optional<OutboxEntry> DecodeOutboxFile(const std::string& bytes) {
    const std::size_t magicLength = std::strlen(kOutboxMagic);
    if (bytes.compare(0, magicLength, kOutboxMagic) != 0) return std::nullopt;
    std::size_t pos = magicLength;
    std::string kind, created, session, lap, lapTime, length, checksum;
    if (!ReadField(bytes, pos, "kind", kind) || !ReadField(bytes, pos, "created", created) ||
        !ReadField(bytes, pos, "session", session) || !ReadField(bytes, pos, "lap", lap) ||
        !ReadField(bytes, pos, "lap_time_ms", lapTime) || !ReadField(bytes, pos, "length", length) ||
        !ReadField(bytes, pos, "checksum", checksum)) {
        return std::nullopt;
    }
    // The empty line ends the header; the body starts on the byte after it.
    if (bytes.compare(pos, 1, "\n") != 0) return std::nullopt;
    ++pos;

    OutboxEntry entry;
    if (kind == "record") {
        entry.kind = OutboxKind::kRecord;
    } else if (kind == "trace") {
        entry.kind = OutboxKind::kTrace;
    } else {
        return std::nullopt;
    }
    long long lapTimeMs = 0;
    std::uint64_t bodyLength = 0, sum = 0;
    if (!ParseWhole(created, entry.createdUnix) || !ParseWhole(session, entry.subsessionId) ||
        !ParseWhole(lap, entry.lapNumber) || !ParseWhole(lapTime, lapTimeMs) ||
        !ParseWhole(length, bodyLength) || checksum.size() != 16 || !ParseWhole(checksum, sum, 16)) {
        return std::nullopt;
    }
    // The declared length must equal the bytes left exactly, so a file cut short or with bytes
    // appended is rejected, and a claim above kMaxOutboxBody is rejected whatever follows.
    if (bodyLength > kMaxOutboxBody || bodyLength != bytes.size() - pos) return std::nullopt;
    entry.body = bytes.substr(pos);
    if (Checksum(entry.body) != sum) return std::nullopt;
    // Milliseconds back to seconds: 83457 gives about 83.457 f, so a round trip keeps the lap time
    // to the millisecond.
    entry.lapTime = static_cast<float>(static_cast<double>(lapTimeMs) / 1000.0);
    return entry;
}

// The sequence is zero-padded to 12 digits so that bytewise order of names is sequence order, and
// at one sequence "record" sorts before "trace": 42 gives "000000000042-record.kbo".
std::string OutboxFileName(std::uint64_t sequence, OutboxKind kind) {
    char name[64];
    std::snprintf(name, sizeof name, "%012llu-%s.kbo", static_cast<unsigned long long>(sequence),
                  kind == OutboxKind::kRecord ? "record" : "trace");
    return name;
}

std::optional<std::pair<std::uint64_t, OutboxKind>> ParseOutboxFileName(const std::string& name) {
    // Accepts only the shape OutboxFileName makes: twelve decimal digits, a dash, then exactly
    // "record.kbo" or "trace.kbo". "42-record.kbo", a name with ".tmp" appended or a
    // RefusedReplyName give nothing.
    if (name.size() < 13 || name[12] != '-') return std::nullopt;
    std::uint64_t sequence = 0;
    const std::string digits = name.substr(0, 12);
    if (digits.find_first_not_of("0123456789") != std::string::npos || !ParseWhole(digits, sequence)) {
        return std::nullopt;
    }
    const std::string rest = name.substr(13);
    if (rest == "record.kbo") return std::make_pair(sequence, OutboxKind::kRecord);
    if (rest == "trace.kbo") return std::make_pair(sequence, OutboxKind::kTrace);
    return std::nullopt;
}

bool IsOutboxTempName(const std::string& name) {
    // More than four characters, so a name that is only ".tmp" does not count.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

std::string RefusedReplyName(const std::string& entryName) {
    return entryName + ".reply.txt";
}

std::vector<PruneVictim> ChoosePruneVictims(const std::vector<StoredEntry>& entries,
                                            std::uint64_t incoming, std::int64_t nowUnix,
                                            std::uint64_t maxBytes, std::int64_t maxAgeSeconds) {
    // Two passes over entries in lap order. The first marks each entry past the age bound and adds
    // the sizes of the rest to incoming. The second drops traces oldest first while the total
    // exceeds maxBytes, then records the same way. With maxBytes 100, incoming 30 and young
    // entries record 40, trace 50, record 20, the total is 140; the trace goes (90), and both
    // records stay.
    std::vector<PruneVictim> victims;
    std::vector<bool> gone(entries.size(), false);
    std::uint64_t total = incoming;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A creation time in the future (a clock set back) does not make an entry old.
        if (nowUnix - entries[i].createdUnix > maxAgeSeconds) {
            victims.push_back({i, PruneReason::kTooOld});
            gone[i] = true;
        } else {
            total += entries[i].size;
        }
    }
    // Victims come out in the order chosen, not by index. The incoming bytes are never removed, so
    // when they alone exceed maxBytes, every entry is chosen.
    for (OutboxKind kind : {OutboxKind::kTrace, OutboxKind::kRecord}) {
        for (std::size_t i = 0; i < entries.size() && total > maxBytes; ++i) {
            if (gone[i] || entries[i].kind != kind) continue;
            victims.push_back({i, PruneReason::kOverSize});
            gone[i] = true;
            total -= entries[i].size;
        }
    }
    return victims;
}

const char* PartStateText(PartState state) {
    switch (state) {
        case PartState::kNone: return "none";
        case PartState::kWaiting: return "waiting";
        case PartState::kSent: return "sent";
        case PartState::kRefused: return "refused";
        case PartState::kSentDirectly: return "sent directly";
        case PartState::kFailed: return "failed";
        case PartState::kRemoved: return "removed";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "none";
}

std::string JournalLine(const std::string& localTime, std::int64_t subsessionId,
                        std::int32_t lapNumber, float lapTime, PartState record, PartState trace,
                        int lastStatus) {
    // The time column stays empty for zero, a negative time, NaN or 360000 s and more. Otherwise
    // it reads m:ss.mmm: 83.4567 s rounds to 83457 ms and gives "1:23.457".
    char time[32] = "";
    if (lapTime > 0.0f && lapTime < 360000.0f) {
        const long long ms = std::llround(static_cast<double>(lapTime) * 1000.0);
        std::snprintf(time, sizeof time, "%lld:%02lld.%03lld", ms / 60000, (ms / 1000) % 60, ms % 1000);
    }
    std::string line = localTime;
    line += ',' + std::to_string(subsessionId) + ',' + std::to_string(lapNumber) + ',' + time + ',';
    line += PartStateText(record);
    line += ',';
    line += PartStateText(trace);
    line += ',';
    // A status of 0 or below, as for a request that got no answer, leaves the last column empty.
    if (lastStatus > 0) line += std::to_string(lastStatus);
    return line;
}
