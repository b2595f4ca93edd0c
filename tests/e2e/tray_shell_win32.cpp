// Test helper, never shipped: plays the shell's part in an Explorer restart for the tray tests.
//
//   tray_shell.exe drop-icon        removes Kerbstone's tray icon, as a new taskbar has lost it
//   tray_shell.exe taskbar-created  broadcasts the registered "TaskbarCreated" message, as a new
//                                   taskbar does
//
// Exit code 0 on success, 1 when Kerbstone's hidden window is not found, 2 on bad arguments,
// 3 when the shell call fails.
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "app/main_window.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (std::strcmp(argv[1], "drop-icon") == 0) {
        // The icon is keyed by its owner window and id: the program's message-only window, id 1.
        HWND owner = FindWindowExA(HWND_MESSAGE, nullptr, kMainWindowClass, nullptr);
        if (owner == nullptr) return 1;
        NOTIFYICONDATAA icon = {};
        icon.cbSize = sizeof icon;
        icon.hWnd = owner;
        icon.uID = 1;
        return Shell_NotifyIconA(NIM_DELETE, &icon) ? 0 : 3;
    }
    if (std::strcmp(argv[1], "taskbar-created") == 0) {
        const UINT message = RegisterWindowMessageA("TaskbarCreated");
        if (message == 0) return 3;
        return PostMessageA(HWND_BROADCAST, message, 0, 0) ? 0 : 3;
    }
    return 2;
}
