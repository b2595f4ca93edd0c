// Crash dumps: when an exception ends the program, a minidump under
// %LOCALAPPDATA%\Kerbstone\crashes and a log line naming it, so that a user has something to send.
// This file holds the rules that need no platform (names, which old dumps go, the log line);
// crash_dump_win32.cpp installs the handler and writes the dump.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

// How many dumps stay in the folder: the newest ones; older ones are deleted after each new dump.
constexpr std::size_t kCrashDumpsKept = 5;

// The folder under the local application-data folder.
constexpr char kCrashDumpFolder[] = "Kerbstone\\crashes";

// The exception that a std::terminate (an exception no catch took, in any thread) is turned into,
// so that it reaches the same handler as a fault: a customer code (bit 29) with "KST" in it.
constexpr unsigned long kTerminateExceptionCode = 0xE04B5354UL;

// "kerbstone-YYYYmmdd-HHMMSS-PID.dmp": sorts by time, unique per process.
std::string CrashDumpFileName(const std::tm& localTime, unsigned long processId);

// True for names that CrashDumpFileName makes (the only files the pruning may delete).
bool IsCrashDumpFileName(const std::string& name);

// Of the names in a crash folder, the dumps to delete so that the newest `keep` stay. Names that
// are not dumps are never listed.
std::vector<std::string> CrashDumpsToDelete(std::vector<std::string> names, std::size_t keep);

// The log line written once the dump is on disk.
std::string CrashLogLine(const std::string& dumpPath);

// Installs the handler for the whole process (every thread, present and future). Windows only;
// call once, first thing in WinMain.
void InstallCrashDumpHandler();
