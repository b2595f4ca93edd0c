// The crash handler: an unhandled exception in any thread, or a std::terminate, writes a minidump
// with dbghelp's MiniDumpWriteDump (loaded from the system folder, never from the program's own
// folder) and a log line naming it, then lets the exception go on to end the program as before.
#include "diag/crash_dump.h"

#include <windows.h>
#include <dbghelp.h>
#include <shlobj.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "diag/log.h"

namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// Only the first crashing thread writes; a second one waits for the process to end.
std::atomic<bool> crashing{false};

// %LOCALAPPDATA%\Kerbstone\crashes, made if missing; empty when the shell cannot say where.
std::string CrashFolder() {
    char base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) return {};
    std::string folder = std::string(base) + "\\Kerbstone";
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += "\\crashes";
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

MiniDumpWriteDumpFunction LoadMiniDumpWriteDump() {
    char system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    HMODULE dbghelp = LoadLibraryA((std::string(system) + "\\dbghelp.dll").c_str());
    if (dbghelp == nullptr) return nullptr;
    return reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
}

void PruneOldDumps(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found = {};
    HANDLE search = FindFirstFileA((folder + "\\kerbstone-*.dmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    for (const std::string& name : CrashDumpsToDelete(names, kCrashDumpsKept)) {
        DeleteFileA((folder + "\\" + name).c_str());
    }
}

void WriteCrashDump(EXCEPTION_POINTERS* exception) {
    const std::string folder = CrashFolder();
    MiniDumpWriteDumpFunction writeDump = LoadMiniDumpWriteDump();
    if (folder.empty() || writeDump == nullptr) return;

    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_s(&local, &now);
    const std::string path = folder + "\\" + CrashDumpFileName(local, GetCurrentProcessId());
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;

    MINIDUMP_EXCEPTION_INFORMATION info = {};
    info.ThreadId = GetCurrentThreadId();
    info.ExceptionPointers = exception;
    info.ClientPointers = FALSE;
    const BOOL written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                   exception != nullptr ? &info : nullptr, nullptr, nullptr);
    CloseHandle(file);
    if (!written) {
        DeleteFileA(path.c_str());  // a partial dump helps nobody and would count against the kept ones
        return;
    }
    PruneOldDumps(folder);
    // Bounded: the crashed thread may be the one holding the log's lock, and a crash that hangs
    // instead of ending would be worse than a missing line.
    LogMessageWithin(CrashLogLine(path), 1000);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    if (!crashing.exchange(true)) WriteCrashDump(exception);
    // Go on as without the handler: the program ends the way it would have.
    return EXCEPTION_CONTINUE_SEARCH;
}

// An exception that no catch took (e.g. thrown out of a thread's body) ends in std::terminate,
// which aborts without passing the unhandled-exception filter: raise one, so it does.
[[noreturn]] void OnTerminate() {
    RaiseException(kTerminateExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

}  // namespace

void InstallCrashDumpHandler() {
    SetUnhandledExceptionFilter(OnUnhandledException);
    std::set_terminate(OnTerminate);
}
