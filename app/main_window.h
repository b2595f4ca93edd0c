// Rules of the hidden main window and of start-up that do not need Windows: which message does
// what, the tray menu, and how the single-instance guard is read. main_window_win32.cpp and
// main_win32.cpp carry them out on the UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/resource_ids.h"

// The hidden main window's own message and the tray menu's commands (WM_USER is 0x0400).
constexpr unsigned WM_TRAYICON = 0x0400 + 1;
constexpr unsigned IDM_EXIT_APP = 1001;
constexpr unsigned IDM_SHOW_WINDOW = 1002;
constexpr unsigned IDM_OPEN_JOURNAL = 1003;

// Window message numbers the rules look at (the values Windows gives them).
constexpr unsigned kWmCommand = 0x0111;
constexpr unsigned kWmTimer = 0x0113;
constexpr unsigned kWmLButtonUp = 0x0202;
constexpr unsigned kWmRButtonUp = 0x0205;

// The tray icon's record: uID, the flags NIF_MESSAGE | NIF_ICON | NIF_TIP, the icon resource.
constexpr unsigned kTrayIconId = 1;
constexpr unsigned kTrayIconFlags = 0x1 | 0x2 | 0x4;
constexpr int kTrayIconResource = IDI_KERBSTONE;
constexpr const char kTrayTip[] = "Kerbstone Telemetry";

// When the shell is not ready to take the icon (e.g. the program starts with Windows before the
// taskbar exists), the hidden window retries on this timer until the icon is in.
constexpr std::uintptr_t kTrayRetryTimerId = 1;
constexpr unsigned kTrayRetryMilliseconds = 2000;

constexpr const char kInstanceMutexName[] = "Global\\Kerbstone_V1_SingleInstance_Lock";
// A class name of the program's own: the second copy and the installer find the running copy by it.
constexpr const char kMainWindowClass[] = "KerbstoneTelemetryHiddenWindow";
constexpr const char kMainWindowTitle[] = "Kerbstone";

struct TrayMenuItem {
    const char* text;
    unsigned command;
};
// The popup menu, top to bottom.
extern const TrayMenuItem kTrayMenuItems[3];

// The tip's service state and the latest lap's fate, refreshed on this timer while it changes.
constexpr std::uintptr_t kTrayTipTimerId = 2;
constexpr unsigned kTrayTipMilliseconds = 2000;

// The tooltip: the program's name, then the service state and what became of the laps, e.g.
// "Kerbstone Telemetry\nOnline - Lap 12 sent 14:02" or "...\nOffline - 3 laps waiting". Plain
// ASCII (the tip is an ANSI text), cut to fit the shell's 128-byte field.
std::string TrayTipText(int serviceState, int waiting, int refused, const std::string& lastLapFate);

enum class MainWindowAction {
    kNone,
    kOpenTrayMenu,        // right button released over the tray icon
    kPostShowCommand,     // left button released: post IDM_SHOW_WINDOW to ourselves
    kToggleStatusWindow,  // IDM_SHOW_WINDOW
    kExitApplication,     // IDM_EXIT_APP
    kRetryTrayIcon,       // the retry timer fired
    kOpenLapJournal,      // IDM_OPEN_JOURNAL: laps.csv in the user's program for it
    kRefreshTrayTip,      // the tip timer fired
};

// What the hidden main window does with a message. Whatever the answer, the message then goes to
// the default window procedure.
MainWindowAction RouteMainWindowMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam);

enum class InstanceCheck {
    kFirstCopy,         // we own the guard
    kAnotherCopyRuns,   // hand over to the running copy and leave
    kGuardUnavailable,  // no guard could be made: run unguarded rather than not at all
};

// The two GetLastError() codes ClassifyInstanceMutex tells apart (ERROR_ACCESS_DENIED,
// ERROR_ALREADY_EXISTS).
constexpr unsigned long kErrorAccessDenied = 5;
constexpr unsigned long kErrorAlreadyExists = 183;

// Reads the outcome of CreateMutexA: whether a handle came back and GetLastError() after it.
// A copy started by another user holds the Global name with a security descriptor that denies
// us access: that is also a running copy.
InstanceCheck ClassifyInstanceMutex(bool gotHandle, unsigned long lastError);

// Start-up steps whose failure stops the program with a message box: without them the program
// cannot do its job, and a silent half-started copy would keep the guard from a working one.
enum class StartupFailure {
    kVerificationThread,
    kHiddenWindow,
    kStatusWindow,
    kWorkerThread,
};

// The message box text and the log line for a failed start-up step.
const char* StartupFailureText(StartupFailure failure);

// How a start was asked for. The Run entry that the installer writes passes kTraySwitch, so that
// starting with Windows puts only the icon in the tray; a start by hand shows the window.
enum class StartMode {
    kShowWindow,
    kTrayOnly,
};
constexpr const char kTraySwitch[] = "--tray";

// Reads WinMain's command line (the arguments after the program's name): kTrayOnly when one of
// its blank-separated words, quotes removed, is kTraySwitch. Null or anything else shows the window.
StartMode ParseStartMode(const char* commandLine);

// Exit code of a start-up that failed (0 is a normal end, and also the second copy's).
constexpr int kStartupFailedExitCode = 1;
