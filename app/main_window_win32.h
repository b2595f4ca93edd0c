// The hidden main window and its tray icon (UI thread only). Included by Win32 files only.
#pragma once

#include <windows.h>
#include <shellapi.h>

// The message-only window that owns the tray icon; nothing else reads it.
extern HWND mainHiddenWindow;

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Registers MainHiddenWindowClass and creates the message-only window; null on failure.
HWND CreateMainHiddenWindow(HINSTANCE instance);

// Fills the tray icon's record for the window and adds the icon. When the shell refuses, the window
// retries on a timer until the icon is in.
void AddTrayIcon(HWND window, HINSTANCE instance);
void DeleteTrayIcon();

// A hidden top-level window that listens for the shell's "TaskbarCreated" broadcast, which a
// message-only window never receives: when Explorer restarts, its new taskbar has lost our icon,
// and the icon is added again. Null on failure (the program runs on; only that recovery is lost).
HWND CreateShellWatchWindow(HINSTANCE instance);

// Connects the status notice channel to posts of WM_STATUS_CHANGED to the status window, so that
// other threads tell the window of a change without touching it.
void ConnectStatusNotices();

// Shows the status window if hidden (creating it if it does not exist yet), hides it if shown.
void ToggleStatusWindow();
