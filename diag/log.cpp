// The telemetry log. The file is opened and closed for every line, in text mode, so lines end
// with CR LF on Windows; logMutex is held from before the open until after the close, so lines
// from several threads never interleave and their times never go backwards. At 1 MB the file
// becomes the one old file kept and a new one begins.
#include "diag/log.h"

#include "diag/data_folder.h"
#include "types/utf8_file.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Never destroyed: threads that are never joined may write a line while the process exits.
std::mutex& logMutex = *new std::mutex();

const char kLogFileName[] = "telemetry_log.txt";
const char kOldLogFileName[] = "telemetry_log.old.txt";
constexpr long kLogRotateBytes = 1024 * 1024;

// The log's path and its old file's (UTF-8, opened through types/utf8_file.h), found once: in the
// local data folder, else (no such folder) in the working directory as before. Guarded by logMutex.
bool pathsKnown = false;
std::string& logPath = *new std::string();
std::string& oldLogPath = *new std::string();

void FindPaths() {
    if (pathsKnown) return;
    pathsKnown = true;
    const std::string folder = LocalDataFolder();
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    const std::string prefix = folder.empty() ? std::string() : folder + separator;
    logPath = prefix + kLogFileName;
    oldLogPath = prefix + kOldLogFileName;
}

bool ToLocalTime(std::time_t seconds, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &seconds) == 0;
#else
    return localtime_r(&seconds, &out) != nullptr;
#endif
}

}  // namespace

std::string LogFilePath() {
    std::lock_guard<std::mutex> lock(logMutex);
    FindPaths();
    return logPath;
}

void ResetLogPathForTests() {
    std::lock_guard<std::mutex> lock(logMutex);
    pathsKnown = false;
}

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
    FindPaths();
    std::FILE* file = OpenUtf8File(logPath, "a");
    if (file == nullptr) return;
    if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) >= kLogRotateBytes) {
        std::fclose(file);
        RemoveUtf8File(oldLogPath);
        RenameUtf8File(logPath, oldLogPath);
        file = OpenUtf8File(logPath, "a");
        if (file == nullptr) return;
    }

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
