// Entry point of the Kerbstone program: the single-instance guard, start-up in order, and the one
// message loop of the UI thread, which serves the hidden main window and the status window.
#include <windows.h>

#include <chrono>
#include <string>
#include <system_error>

#include "app/main_window.h"
#include "app/main_window_win32.h"
#include "diag/crash_dump.h"
#include "diag/log.h"
#include "service/delivery.h"
#include "service/key_verification.h"
#include "sim/telemetry.h"
#include "tracker/worker.h"
#include "ui/status_window.h"

namespace {

HANDLE instanceMutex = nullptr;

// How long the end of WinMain waits for the worker's pass in progress (a 32 ms wait plus work).
constexpr auto kWorkerStopWait = std::chrono::seconds(2);
// Writing what was handed over takes milliseconds; a disk that hangs must not hold the exit.
constexpr auto kDeliveryStopDeadline = std::chrono::seconds(3);

// The running copy toggles its status window. It may bring the window to the foreground only if
// the foreground owner (us, the copy the user just started) allows it.
void HandOverToRunningCopy() {
    HWND running = FindWindowExA(HWND_MESSAGE, nullptr, kMainWindowClass, nullptr);
    if (running == nullptr) return;  // it is still starting: nothing to toggle yet
    DWORD runningProcess = 0;
    GetWindowThreadProcessId(running, &runningProcess);
    if (runningProcess != 0) AllowSetForegroundWindow(runningProcess);
    PostMessageA(running, WM_COMMAND, IDM_SHOW_WINDOW, 0);
}

// A start-up step the program cannot run without failed: say so, leave no icon behind, and end.
int FailStartup(StartupFailure failure) {
    // The failed call's own error, before any other call replaces it: the log says why.
    const DWORD error = GetLastError();
    const char* text = StartupFailureText(failure);
    LogMessage(error != 0 ? std::string(text) + " (error " + std::to_string(error) + ")" : std::string(text));
    DeleteTrayIcon();
    MessageBoxA(nullptr, text, "Kerbstone Telemetry", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    if (instanceMutex != nullptr) {
        ReleaseMutex(instanceMutex);
        CloseHandle(instanceMutex);
    }
    return kStartupFailedExitCode;
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR commandLine, int) {
    InstallCrashDumpHandler();
    instanceMutex = CreateMutexA(nullptr, TRUE, kInstanceMutexName);
    switch (ClassifyInstanceMutex(instanceMutex != nullptr, GetLastError())) {
        case InstanceCheck::kAnotherCopyRuns:
            HandOverToRunningCopy();
            if (instanceMutex != nullptr) CloseHandle(instanceMutex);
            return 0;
        case InstanceCheck::kGuardUnavailable:
            LogMessage("Single-instance guard unavailable; running without it.");
            break;
        case InstanceCheck::kFirstCopy:
            break;
    }

    ConnectStatusNotices();
    // Laps an earlier run left in the outbox wait there until the key check below succeeds.
    StartDelivery();
    try {
        StartKeyVerification();
    } catch (const std::system_error&) {
        return FailStartup(StartupFailure::kVerificationThread);
    }

    mainHiddenWindow = CreateMainHiddenWindow(hInstance);
    if (mainHiddenWindow == nullptr) return FailStartup(StartupFailure::kHiddenWindow);
    AddTrayIcon(mainHiddenWindow, hInstance);
    CreateShellWatchWindow(hInstance);

    SetStatusWindowSaveKeyAction(&SaveKeyAndVerify);
    // Started with Windows (the Run entry's switch) the window is made but stays hidden until the
    // user asks for it from the tray or by starting the program again.
    HWND window = static_cast<HWND>(CreateStatusWindow());
    if (window == nullptr) return FailStartup(StartupFailure::kStatusWindow);
    if (ParseStartMode(commandLine) == StartMode::kShowWindow) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        SetForegroundWindow(window);
    }

    // Made once and never destroyed: a worker whose pass hangs past Stop's deadline is left
    // running detached on this object until the process ends.
    Worker* worker = new Worker(ClientTelemetryAccess(), DefaultTrackerLinks());
    try {
        worker->Start();
    } catch (const std::system_error&) {
        return FailStartup(StartupFailure::kWorkerThread);
    }

    MSG message = {};
    BOOL got = 0;
    while ((got = GetMessageA(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // WM_QUIT carries the exit code; a failing GetMessageA (-1) carries none.
    const int exitCode = got == 0 ? static_cast<int>(message.wParam) : kStartupFailedExitCode;

    // The one way out: the exit prompt, the tray menu's exit and a destroyed status window all end
    // the loop. The worker stops first (its pass may be handing a lap over), then the sender,
    // which writes what it was handed to the outbox; neither is waited for beyond its deadline.
    // The map is closed only under a worker that has stopped; a hung one keeps it to the end.
    if (worker->Stop(std::chrono::steady_clock::now() + kWorkerStopWait)) {
        CloseTelemetryMap();
    } else {
        LogMessage("The worker did not stop in time.");
    }
    if (!StopDelivery(kDeliveryStopDeadline)) LogMessage("The delivery thread did not stop in time.");
    // No dead icon left in the tray until the mouse passes over it.
    DeleteTrayIcon();
    // Under Wine, Direct2D resources still alive at process exit sometimes crash the process in
    // its teardown: the window and its resources go now.
    DestroyStatusWindow();
    if (instanceMutex != nullptr) {
        ReleaseMutex(instanceMutex);
        CloseHandle(instanceMutex);
    }
    return exitCode;
}
