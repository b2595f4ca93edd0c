// The telemetry log. The file is opened and closed for every line, in text mode, so lines end
// with CR LF on Windows; logMutex is held from before the open until after the close, so lines
// from several threads never interleave and their times never go backwards.
#include "diag/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Never destroyed: threads that are never joined may write a line while the process exits.
std::mutex& logMutex = *new std::mutex();

const char kLogFileName[] = "telemetry_log.txt";

bool ToLocalTime(std::time_t seconds, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &seconds) == 0;
#else
    return localtime_r(&seconds, &out) != nullptr;
#endif
}

}  // namespace

std::string FormatLogLine(const std::tm& localTime, const std::string& message) {
    char stamp[30];
    std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &localTime);
    std::string line;
    line.reserve(length + message.size() + 3);
    line += '[';
    line.append(stamp, length);
    line += "] ";
    line += message;
    return line;
}

// Writes the line; the caller holds logMutex.
static void AppendLine(const std::string& message) {
    std::FILE* file = std::fopen(kLogFileName, "a");
    if (file == nullptr) return;

    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm localTime{};
    if (ToLocalTime(now, localTime)) {
        std::string line = FormatLogLine(localTime, message);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), file);
        std::fflush(file);
    }
    std::fclose(file);
}

void LogMessage(const std::string& message) {
    std::lock_guard<std::mutex> lock(logMutex);
    AppendLine(message);
}

bool LogMessageWithin(const std::string& message, int waitMs) {
    // Polled rather than a timed mutex: a rare path, and one that every thread checker follows.
    std::unique_lock<std::mutex> lock(logMutex, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    AppendLine(message);
    return true;
}
