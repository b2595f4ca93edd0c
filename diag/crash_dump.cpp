// Portable rules of the crash dumps (see crash_dump.h).
#include "diag/crash_dump.h"

#include <algorithm>
#include <cstdio>

namespace {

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
