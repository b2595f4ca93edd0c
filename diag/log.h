// The telemetry log: "telemetry_log.txt" in the current directory, appended one time-stamped
// line at a time by any thread. The program never reads it back.
#pragma once

#include <ctime>
#include <mutex>
#include <string>

// Never destroyed: threads that are never joined may write a line while the process exits.
extern std::mutex& logMutex;

// Appends "[YYYY-mm-dd HH:MM:SS] message" and a line end. A file that cannot be opened loses the
// line silently; the caller goes on.
void LogMessage(const std::string& message);

// The line LogMessage writes for a given local time, without the line end.
std::string FormatLogLine(const std::tm& localTime, const std::string& message);
