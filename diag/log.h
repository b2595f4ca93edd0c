// The telemetry log: "telemetry_log.txt" in the local data folder (diag/data_folder.h; the
// working directory when there is none), appended one time-stamped line at a time by any thread.
// At 1 MB it is renamed "telemetry_log.old.txt" (replacing the one before) and a new file begun.
// The program never reads it back.
#pragma once

#include <ctime>
#include <string>

// Appends "[YYYY-mm-dd HH:MM:SS] message" and a line end. A file that cannot be opened loses the
// line silently; the caller goes on.
void LogMessage(const std::string& message);

// LogMessage for a thread that cannot wait long, such as one that has crashed (and may itself
// hold the log's lock): gives up and returns false when the lock is not free within waitMs.
bool LogMessageWithin(const std::string& message, int waitMs);

// The line LogMessage writes for a given local time, without the line end.
std::string FormatLogLine(const std::tm& localTime, const std::string& message);

// Where the lines go, as a UTF-8 path (found at the first line and kept).
std::string LogFilePath();

// Makes the next line look for the path again (tests that change the data folder).
void ResetLogPathForTests();
