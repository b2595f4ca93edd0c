// The hidden main window: tray icon, tray menu and the two application commands (UI thread).
#include "app/main_window_win32.h"

#include "app/main_window.h"
#include <string>

#include "service/delivery.h"
#include "service/service_status.h"
#include "types/status_notice.h"
#include "types/text_encoding.h"
#include "ui/status_window.h"

HWND mainHiddenWindow = nullptr;

static_assert(sizeof(void*) != 8 || sizeof(NOTIFYICONDATAA) == 528,
              "the tray icon record must be the full-size NOTIFYICONDATAA");

// The portable rules (main_window.h) restate these numbers so that they build without
// the Windows headers; here they are held to the headers' own values.
static_assert(WM_TRAYICON == WM_USER + 1, "tray icon message");
static_assert(kWmCommand == WM_COMMAND && kWmTimer == WM_TIMER, "message number");
static_assert(kWmLButtonUp == WM_LBUTTONUP && kWmRButtonUp == WM_RBUTTONUP, "message number");
static_assert(kTrayIconFlags == (NIF_MESSAGE | NIF_ICON | NIF_TIP), "tray icon flags");
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED && kErrorAlreadyExists == ERROR_ALREADY_EXISTS,
              "error code");

namespace {

// The tray icon's record, filled once by AddTrayIcon and used again to delete the icon.
NOTIFYICONDATAA trayIconData = {};
bool trayIconAdded = false;
UINT taskbarCreatedMessage = 0;
constexpr char kShellWatchClass[] = "KerbstoneShellWatchClass";

void OpenTrayMenu(HWND hwnd) {
    POINT cursor = {};
    GetCursorPos(&cursor);
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    for (const TrayMenuItem& item : kTrayMenuItems) AppendMenuA(menu, MF_STRING, item.command, item.text);
    // Without the foreground the menu would stay open when the user clicks elsewhere.
    SetForegroundWindow(hwnd);
    TrackPopupMenu(menu, TPM_BOTTOMALIGN, cursor.x, cursor.y, 0, hwnd, nullptr);
    DestroyMenu(menu);
}

// The journal in the user's program for .csv files; made with its header line if no lap has
// been written to it yet, so that the menu item always opens something.
void OpenLapJournal() {
    const std::string path = LapJournalPath();
    if (path.empty()) return;
    // The path is UTF-8 (the user's folder may be named outside the ANSI code page): the wide calls.
    const std::wstring widePath = Utf8ToWidePath(path);
    HANDLE file = CreateFileW(widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        static const char kHeader[] = "time,session,lap,lap_time,record,trace,last_http_status\r\n";
        DWORD written = 0;
        WriteFile(file, kHeader, sizeof kHeader - 1, &written, nullptr);
        CloseHandle(file);
    }
    ShellExecuteW(nullptr, L"open", widePath.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void RefreshTrayTip() {
    const ServiceStatus service = ReadServiceStatus();
    const std::string tip = TrayTipText(service.state, service.lapsWaiting, service.lapsRefused, service.lastLapFate);
    if (tip == trayIconData.szTip) return;
    lstrcpynA(trayIconData.szTip, tip.c_str(), sizeof trayIconData.szTip);
    if (trayIconAdded) Shell_NotifyIconA(NIM_MODIFY, &trayIconData);
}

bool TryAddTrayIcon() {
    trayIconAdded = Shell_NotifyIconA(NIM_ADD, &trayIconData) != FALSE;
    return trayIconAdded;
}

// The new taskbar knows no icons: add ours again, retrying on the hidden window's timer while
// the shell is still settling.
void ReAddTrayIcon() {
    if (trayIconData.hWnd == nullptr) return;  // AddTrayIcon has not run yet
    if (!TryAddTrayIcon()) SetTimer(trayIconData.hWnd, kTrayRetryTimerId, kTrayRetryMilliseconds, nullptr);
}

// The status notice channel's listener: any thread, never blocks.
void PostStatusChanged() {
    HWND window = static_cast<HWND>(statusWindow.load());
    if (window != nullptr) PostMessageA(window, WM_STATUS_CHANGED, 0, 0);
}

LRESULT CALLBACK ShellWatchProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (taskbarCreatedMessage != 0 && message == taskbarCreatedMessage) {
        ReAddTrayIcon();
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

void ConnectStatusNotices() {
    ConnectStatusListener(&PostStatusChanged);
}

HWND CreateShellWatchWindow(HINSTANCE instance) {
    taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ShellWatchProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kShellWatchClass;
    RegisterClassA(&windowClass);
    // Never shown; a tool window so that no taskbar button could ever appear for it.
    return CreateWindowExA(WS_EX_TOOLWINDOW, kShellWatchClass, kMainWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, instance, nullptr);
}

HWND CreateMainHiddenWindow(HINSTANCE instance) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kMainWindowClass;
    RegisterClassA(&windowClass);
    // A failed registration shows up as a failed creation.
    return CreateWindowExA(0, kMainWindowClass, kMainWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                           nullptr);
}

void AddTrayIcon(HWND window, HINSTANCE instance) {
    trayIconData = {};
    trayIconData.cbSize = sizeof(NOTIFYICONDATAA);
    trayIconData.hWnd = window;
    trayIconData.uID = kTrayIconId;
    trayIconData.uFlags = kTrayIconFlags;
    trayIconData.uCallbackMessage = WM_TRAYICON;
    trayIconData.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kTrayIconResource));
    lstrcpyA(trayIconData.szTip, kTrayTip);
    if (!TryAddTrayIcon()) SetTimer(window, kTrayRetryTimerId, kTrayRetryMilliseconds, nullptr);
    SetTimer(window, kTrayTipTimerId, kTrayTipMilliseconds, nullptr);
}

void DeleteTrayIcon() {
    if (!trayIconAdded) return;
    Shell_NotifyIconA(NIM_DELETE, &trayIconData);
    trayIconAdded = false;
}

void ToggleStatusWindow() {
    if (statusWindow.load() == nullptr) CreateStatusWindow();
    HWND window = static_cast<HWND>(statusWindow.load());
    if (window == nullptr) return;  // could not be created: nothing to show
    ShowWindow(window, IsWindowVisible(window) ? SW_HIDE : SW_SHOW);
    if (IsWindowVisible(window)) SetForegroundWindow(window);
}

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (RouteMainWindowMessage(message, wParam, lParam)) {
        case MainWindowAction::kOpenTrayMenu:
            OpenTrayMenu(hwnd);
            break;
        case MainWindowAction::kPostShowCommand:
            PostMessageA(hwnd, WM_COMMAND, IDM_SHOW_WINDOW, 0);
            break;
        case MainWindowAction::kToggleStatusWindow:
            ToggleStatusWindow();
            break;
        case MainWindowAction::kExitApplication:
            // The same way out as the exit prompt's: WinMain stops the threads once the loop ends.
            PostQuitMessage(0);
            break;
        case MainWindowAction::kRetryTrayIcon:
            if (TryAddTrayIcon()) KillTimer(hwnd, kTrayRetryTimerId);
            break;
        case MainWindowAction::kOpenLapJournal:
            OpenLapJournal();
            break;
        case MainWindowAction::kRefreshTrayTip:
            RefreshTrayTip();
            break;
        case MainWindowAction::kNone:
            break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}
