// The crash handler: an unhandled exception in any thread, or a std::terminate, has a minidump
// written with dbghelp's MiniDumpWriteDump (loaded from the system folder, never from the program's
// own folder) and a log line naming it, then ends the program with the exception's code.
//
// The dump is not written by the crashing thread: MiniDumpWriteDump called from the thread that
// failed can deadlock (its state is whatever the fault left, possibly holding the loader's or the
// heap's lock). A watchdog thread, started with the handler and otherwise asleep, writes it while the
// crashing thread waits up to the deadline; then the crashing thread ends the process whether the
// dump is done or not. A second thread that fails meanwhile waits for that end instead of going on.
// The written dump is read back and cleared of the API key (RedactCrashDumpSecrets) before it is
// kept; one that cannot be cleared is deleted.
#include "diag/crash_dump.h"

#include <windows.h>
#include <dbghelp.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "diag/known_folder.h"
#include "diag/log.h"
#include "types/text_encoding.h"

namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// Only the first crashing thread hands over to the watchdog; any later one waits for the end.
std::atomic<bool> crashing{false};

// Set by InstallCrashDumpHandler before the watchdog starts; never changed after.
CrashDumpWriter dumpWriter = nullptr;
DWORD dumpDeadline = kCrashDumpDeadlineMilliseconds;
HANDLE crashSignal = nullptr;  // the crashing thread -> the watchdog: write now
HANDLE dumpDone = nullptr;     // the watchdog -> the crashing thread: written (or given up)
MiniDumpWriteDumpFunction writeDumpFunction = nullptr;  // loaded by the watchdog at launch

// The crash, handed to the watchdog before crashSignal is set.
EXCEPTION_POINTERS* crashException = nullptr;
DWORD crashThreadId = 0;

// The dump being written (its UTF-16 path, ready for the wide call), so that a crashing thread whose
// deadline passed can delete the partial file (it is opened with FILE_SHARE_DELETE; the deletion
// completes when the process ends).
wchar_t dumpPath[MAX_PATH * 2] = {};
std::atomic<bool> dumpPathSet{false};

// %LOCALAPPDATA%\Kerbstone\crashes as a UTF-8 path, made if missing; empty when the shell cannot
// say where.
std::string CrashFolder() {
    const std::string base = KnownFolderPath(KnownFolder::kLocalAppData);
    if (base.empty()) return {};
    std::string folder = base + "\\Kerbstone";
    CreateDirectoryW(Utf8ToWidePath(folder).c_str(), nullptr);
    folder += "\\crashes";
    CreateDirectoryW(Utf8ToWidePath(folder).c_str(), nullptr);
    return folder;
}

MiniDumpWriteDumpFunction LoadMiniDumpWriteDump() {
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    HMODULE dbghelp = LoadLibraryW((std::wstring(system) + L"\\dbghelp.dll").c_str());
    if (dbghelp == nullptr) return nullptr;
    return reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
}

// A dump larger than this is not read back to be cleared of the key, and so is not kept: a normal
// dump of this program is well under a megabyte.
constexpr LONGLONG kLargestRedactedDump = 256LL * 1024 * 1024;

// Reads the written dump back, overwrites the key's copies (see SetCrashDumpSecret) and writes the
// changed bytes back in place. The buffer comes from VirtualAlloc, not the heap: the crashed thread
// may hold the heap's lock. False when any step fails.
bool RedactDumpFile(HANDLE file) {
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > kLargestRedactedDump) return false;
    const DWORD length = static_cast<DWORD>(size.QuadPart);
    auto* data = static_cast<unsigned char*>(VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (data == nullptr) return false;
    bool ok = false;
    DWORD done = 0;
    LARGE_INTEGER start = {};
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && ReadFile(file, data, length, &done, nullptr) &&
        done == length) {
        ok = true;
        if (RedactCrashDumpSecrets(data, length) > 0) {
            ok = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && WriteFile(file, data, length, &done, nullptr) &&
                 done == length && FlushFileBuffers(file);
        }
    }
    VirtualFree(data, 0, MEM_RELEASE);
    return ok;
}

void PruneOldDumps(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW(Utf8ToWidePath(folder + "\\kerbstone-*.dmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        names.push_back(WideToUtf8(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::string& name : CrashDumpsToDelete(names, kCrashDumpsKept)) {
        DeleteFileW(Utf8ToWidePath(folder + "\\" + name).c_str());
    }
}

// The watchdog: loads dbghelp at launch, while the process is healthy, then sleeps until a crash.
DWORD WINAPI CrashWatchdog(void*) {
    writeDumpFunction = LoadMiniDumpWriteDump();
    if (WaitForSingleObject(crashSignal, INFINITE) == WAIT_OBJECT_0) {
        dumpWriter(crashException, crashThreadId);
        SetEvent(dumpDone);
    }
    return 0;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    if (crashing.exchange(true)) {
        // Another thread crashed first and is having its dump written: going on would end the
        // process under the writer (or run on in a broken state). The first thread ends it.
        Sleep(INFINITE);
    }
    const DWORD code = exception != nullptr && exception->ExceptionRecord != nullptr
                           ? exception->ExceptionRecord->ExceptionCode
                           : kTerminateExceptionCode;
    if (crashSignal != nullptr && dumpDone != nullptr) {
        crashException = exception;
        crashThreadId = GetCurrentThreadId();
        SetEvent(crashSignal);
        if (WaitForSingleObject(dumpDone, dumpDeadline) != WAIT_OBJECT_0 && dumpPathSet.load()) {
            DeleteFileW(dumpPath);  // the writer hung: no partial dump is left to count as one
        }
    }
    // End here rather than pass the exception on: what comes next (a debugger, an error report)
    // could wait for a click, and the crashed copy would go on holding the single-instance guard.
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;  // not reached
}

// An exception that no catch took (e.g. thrown out of a thread's body) ends in std::terminate,
// which aborts without passing the unhandled-exception filter: raise one, so it does.
[[noreturn]] void OnTerminate() {
    RaiseException(kTerminateExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

}  // namespace

void WriteCrashDump(void* exceptionPointers, unsigned long threadId) {
    EXCEPTION_POINTERS* exception = static_cast<EXCEPTION_POINTERS*>(exceptionPointers);
    const std::string folder = CrashFolder();
    if (folder.empty() || writeDumpFunction == nullptr) return;

    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_s(&local, &now);
    const std::string path = folder + "\\" + CrashDumpFileName(local, GetCurrentProcessId());
    const std::wstring widePath = Utf8ToWidePath(path);
    if (widePath.size() >= sizeof dumpPath / sizeof dumpPath[0]) return;
    widePath.copy(dumpPath, widePath.size());
    dumpPathSet.store(true);
    HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;

    MINIDUMP_EXCEPTION_INFORMATION info = {};
    info.ThreadId = threadId;
    info.ExceptionPointers = exception;
    info.ClientPointers = FALSE;  // the pointers are in this process
    const BOOL written = writeDumpFunction(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                           exception != nullptr ? &info : nullptr, nullptr, nullptr);
    if (!written || !RedactDumpFile(file)) {
        CloseHandle(file);
        // A partial dump helps nobody and would count against the kept ones; a dump that could not
        // be cleared of the key must not stay on disk.
        DeleteFileW(widePath.c_str());
        return;
    }
    CloseHandle(file);
    PruneOldDumps(folder);
    // Bounded: the crashed thread may be the one holding the log's lock, and a crash that hangs
    // instead of ending would be worse than a missing line.
    LogMessageWithin(CrashLogLine(path), 1000);
}


void InstallCrashDumpHandler(CrashDumpWriter writer, unsigned long deadlineMilliseconds) {
    dumpWriter = writer != nullptr ? writer : WriteCrashDump;
    dumpDeadline = deadlineMilliseconds;
    crashSignal = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    dumpDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A plain system thread, not std::thread: it must not take part in the runtime's thread
    // bookkeeping, and it lives until the process ends (the handles and the thread are never
    // closed). Without it the crash still ends the process, without a dump.
    HANDLE watchdog = crashSignal != nullptr && dumpDone != nullptr
                          ? CreateThread(nullptr, 0, CrashWatchdog, nullptr, 0, nullptr)
                          : nullptr;
    if (watchdog == nullptr) {
        if (crashSignal != nullptr) CloseHandle(crashSignal);
        if (dumpDone != nullptr) CloseHandle(dumpDone);
        crashSignal = dumpDone = nullptr;
    } else {
        CloseHandle(watchdog);
    }
    SetUnhandledExceptionFilter(OnUnhandledException);
    std::set_terminate(OnTerminate);
}
