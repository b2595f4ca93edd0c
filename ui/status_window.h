// The status window's entry points for the rest of the program. Windows only; the window itself
// lives in status_window_win32.cpp. Handles are passed as void* so that callers need no
// <windows.h>.
#pragma once

#include <atomic>
#include <string>

#include "ui/draw_list.h"

// Posted to the status window when a value it shows has changed (WM_USER + 2; the window checks
// its frame at once). The program connects the status notice channel to a post of it.
constexpr unsigned WM_STATUS_CHANGED = 0x0400 + 2;

// The status window's handle (an HWND), null until the window exists and again once it is
// destroyed. Other threads read it before posting and post nothing while it is null.
extern std::atomic<void*> statusWindow;

// What SAVE & VERIFY does with the key typed in: write it and start a verification, reporting
// the outcome through the shared status. The program passes it in before creating the window.
using SaveKeyAction = void (*)(const std::string& key);
void SetStatusWindowSaveKeyAction(SaveKeyAction action);

// Registers the window class, creates the hidden, topmost, centred status window and stores its
// handle in statusWindow. Its 16 ms frame timer runs while the window is shown. Returns the window (an HWND), or null
// when the window could not be created (statusWindow then stays null). Runs on the UI thread.
void* CreateStatusWindow();

// Frames fully drawn and presented since the program started. A tick whose frame equals the one
// on the screen presents nothing, nor does a frame whose drawing resources could not be created.
unsigned long StatusWindowFramesDrawn();

// Frame timer ticks since the program started: each advances the animations and builds a frame,
// whether or not it is presented.
unsigned long StatusWindowFrameTicks();

// The font family a text format was created with after checking the installed families (empty
// while the format does not exist).
std::wstring StatusWindowFontFamily(TextFormatId format);

// The family the window uses for a wanted one: the wanted family when the system font collection
// has it, else an installed stand-in (empty if DirectWrite is unavailable).
std::wstring InstalledFontFamilyFor(const wchar_t* wanted);

// Drops the render target and its brushes, as a lost display device does; the next frame
// recreates them.
void DiscardStatusWindowTarget();

// Destroys the status window if it exists and releases every drawing resource (a later
// CreateStatusWindow makes them again). Call it after the message loop has ended, before the
// process exits: under Wine, Direct2D resources still alive at process exit sometimes crash the
// process in its teardown.
void DestroyStatusWindow();
