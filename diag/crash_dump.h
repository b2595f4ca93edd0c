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

// The API key must never reach the disk outside its own file, and a dump holds every thread's
// stack, where a request being built or sent can leave it. The service names the key here; once a
// dump is written, every copy of the current and of the previous key in it, as single bytes or as
// UTF-16, is overwritten with '*' (same length: the dump stays readable). A dump that cannot be
// read back and rewritten is deleted. Keys are kept up to kCrashDumpSecretMax bytes; a longer one
// is redacted by its first kCrashDumpSecretMax bytes.
constexpr std::size_t kCrashDumpSecretMax = 512;
void SetCrashDumpSecret(const std::string& secret);

// Overwrites the copies of the named keys in data (see above); returns how many were found. Takes
// no lock and allocates nothing: it runs while a crashed thread may hold either.
std::size_t RedactCrashDumpSecrets(unsigned char* data, std::size_t size);

// How long a crashing thread waits for its dump before it ends the process anyway. Writing the dump
// may hang (it suspends every other thread, one of which may hold a lock the writer needs), and a
// hung crashed copy would keep the single-instance guard: every later start would hand over to it.
constexpr unsigned long kCrashDumpDeadlineMilliseconds = 10000;

// Writes the dump of a crash: the exception (an EXCEPTION_POINTERS*, or null) of the thread with the
// given id. The handler's own writer is the default; tests put in one that never returns.
using CrashDumpWriter = void (*)(void* exceptionPointers, unsigned long threadId);

// The handler's own writer: the dump into the crash folder, the pruning and the log line.
void WriteCrashDump(void* exceptionPointers, unsigned long threadId);

// Installs the handler for the whole process (every thread, present and future) and starts the
// watchdog thread that writes the dumps: the crashing thread itself only hands over and waits, then
// ends the process with the exception's code. Windows only; call once, first thing in WinMain.
void InstallCrashDumpHandler(CrashDumpWriter writer = nullptr,
                             unsigned long deadlineMilliseconds = kCrashDumpDeadlineMilliseconds);
