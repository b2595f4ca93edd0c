// Test helper, never shipped: runs a program, records its exit code, and then keeps running
// until told to go. Inside a Wine virtual desktop ("explorer /desktop=..."), which closes as soon
// as its last program ends, this keeps the desktop and its taskbar up after the program under test
// has exited, so a test can still look at the tray, and it reports the exit code that explorer
// does not pass on.
//
//   e2e_launcher.exe CODE_FILE PROGRAM [ARGS...]
//
// CODE_FILE receives the exit code in decimal once PROGRAM ends (written to CODE_FILE.tmp first,
// then renamed, so a reader never sees a partial number). The launcher then waits until
// CODE_FILE.release exists, or ten minutes at most.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WriteText(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
}

// The part of the launcher's own command line after its first two arguments, as typed.
const wchar_t* ProgramCommandLine(const wchar_t* line) {
    for (int skip = 0; skip < 2; ++skip) {
        while (*line == L' ' || *line == L'\t') ++line;
        bool quoted = false;
        while (*line != 0 && (quoted || (*line != L' ' && *line != L'\t'))) {
            if (*line == L'"') quoted = !quoted;
            ++line;
        }
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) return 2;
    const std::wstring codeFile = argv[1];
    std::wstring command = ProgramCommandLine(GetCommandLineW());
    LocalFree(argv);

    // Belong to the desktop like any GUI program, so that it stays open while we wait.
    GetDesktopWindow();

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        WriteText(codeFile + L".tmp", "launch-failed\n");
        MoveFileExW((codeFile + L".tmp").c_str(), codeFile.c_str(), MOVEFILE_REPLACE_EXISTING);
        return 3;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);

    WriteText(codeFile + L".tmp", std::to_string(exitCode) + "\n");
    MoveFileExW((codeFile + L".tmp").c_str(), codeFile.c_str(), MOVEFILE_REPLACE_EXISTING);

    const std::wstring release = codeFile + L".release";
    for (int waited = 0; waited < 10 * 60 * 10 && !FileExists(release); ++waited) Sleep(100);
    return 0;
}
