// Test helper, never shipped: writes its command line after the first argument to a file, so a
// test can see what a program asked the shell to open (registered as a protocol's open command
// in the test prefix).
//
//   e2e_record_args.exe OUT_FILE ARGS...
#include <windows.h>
#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) return 2;
    std::string text;
    for (int i = 2; i < argc; ++i) {
        char buffer[2048];
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, buffer, sizeof buffer, nullptr, nullptr);
        if (n > 0) text.append(buffer, n - 1);
        text += '\n';
    }
    HANDLE file = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    LocalFree(argv);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
