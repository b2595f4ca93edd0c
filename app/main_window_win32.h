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

// Shows the status window if hidden (creating it if it does not exist yet), hides it if shown.
void ToggleStatusWindow();
