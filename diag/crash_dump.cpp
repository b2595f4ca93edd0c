// Portable rules of the crash dumps (see crash_dump.h).
#include "diag/crash_dump.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The current key and the previous one, in two slots; `current` names the slot of the current key.
// A new key goes into the other slot (the previous key's, which it replaces) and then becomes
// current, so a dump written meanwhile still reads a whole key in each slot but the one being
// filled. Setters take the mutex; the dump writer reads without it.
struct SecretSlot {
    char bytes[kCrashDumpSecretMax];
    std::atomic<std::size_t> length{0};
};
SecretSlot secretSlots[2];
std::atomic<int> currentSecret{0};
std::mutex& secretMutex = *new std::mutex();  // never destroyed: a crash may come during exit

std::size_t RedactOne(unsigned char* data, std::size_t size, const char* secret, std::size_t length) {
    if (length == 0 || data == nullptr) return 0;
    std::size_t found = 0;
    // As single bytes.
    for (std::size_t at = 0; at + length <= size; ++at) {
        if (std::memcmp(data + at, secret, length) == 0) {
            std::memset(data + at, '*', length);
            ++found;
            at += length - 1;
        }
    }
    // As UTF-16 (little-endian): each byte followed by a zero, at any offset.
    const std::size_t wide = 2 * length;
    for (std::size_t at = 0; at + wide <= size; ++at) {
        bool match = true;
        for (std::size_t i = 0; i < length && match; ++i) {
            match = data[at + 2 * i] == static_cast<unsigned char>(secret[i]) && data[at + 2 * i + 1] == 0;
        }
        if (match) {
            for (std::size_t i = 0; i < length; ++i) data[at + 2 * i] = '*';
            ++found;
            at += wide - 1;
        }
    }
    return found;
}

constexpr char kPrefix[] = "kerbstone-";
constexpr char kSuffix[] = ".dmp";

bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

}  // namespace

std::string CrashDumpFileName(const std::tm& localTime, unsigned long processId) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%04d%02d%02d-%02d%02d%02d-%lu%s", kPrefix, localTime.tm_year + 1900,
                  localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min, localTime.tm_sec,
                  processId, kSuffix);
    return text;
}

bool IsCrashDumpFileName(const std::string& name) {
    // kerbstone- 8 digits - 6 digits - at least one digit .dmp
    const std::size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    if (name.size() < prefix + 8 + 1 + 6 + 1 + 1 + suffix) return false;
    if (name.compare(0, prefix, kPrefix) != 0) return false;
    if (name.compare(name.size() - suffix, suffix, kSuffix) != 0) return false;
    if (!AllDigits(name, prefix, 8) || name[prefix + 8] != '-') return false;
    if (!AllDigits(name, prefix + 9, 6) || name[prefix + 15] != '-') return false;
    const std::size_t pidFrom = prefix + 16;
    return AllDigits(name, pidFrom, name.size() - suffix - pidFrom);
}

std::vector<std::string> CrashDumpsToDelete(std::vector<std::string> names, std::size_t keep) {
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsCrashDumpFileName(n); }),
                names.end());
    // The time stamp leads the name, so the byte order is the time order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.size() <= keep) return {};
    names.resize(names.size() - keep);
    return names;
}

std::string CrashLogLine(const std::string& dumpPath) { return "CRASH: minidump written to " + dumpPath; }

void SetCrashDumpSecret(const std::string& secret) {
    std::lock_guard<std::mutex> lock(secretMutex);
    const int current = currentSecret.load();
    const std::size_t length = std::min(secret.size(), kCrashDumpSecretMax);
    // The same key again (every retry of the key check names it) keeps the previous one.
    if (secretSlots[current].length.load() == length && std::memcmp(secretSlots[current].bytes, secret.data(), length) == 0) {
        return;
    }
    const int next = 1 - current;
    secretSlots[next].length.store(0);
    std::memcpy(secretSlots[next].bytes, secret.data(), length);
    secretSlots[next].length.store(length);
    currentSecret.store(next);
}

std::size_t RedactCrashDumpSecrets(unsigned char* data, std::size_t size) {
    std::size_t found = 0;
    for (const SecretSlot& slot : secretSlots) {
        found += RedactOne(data, size, slot.bytes, slot.length.load());
    }
    return found;
}
