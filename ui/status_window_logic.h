// The status window's rules that need no platform: layout, hit zones, hover tracking, click
// routing, key typing and pasting, and the text conversions the screens use. Runs on the UI
// thread; the Win32 window procedure (status_window_win32.cpp) feeds it and carries out the
// returned actions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kerbstone_version.h"
#include "service/service_status.h"
#include "types/text_encoding.h"
#include "ui/status_window_layout.h"
#include "ui/status_window_state.h"

// Device-independent pixels to pixels at a DPI, rounded to the nearest; a DPI below 1 counts as
// kDefaultDpi.
int ScaleForDpi(int layoutPixels, int dpi);

// A pixel at a DPI to the layout's units: the unit its centre falls in, so every pixel that a
// control covers entirely maps inside the control. The identity at kDefaultDpi.
Point PixelsToLayout(Point pixels, int dpi);
constexpr std::size_t kKeyInputTypingLimit = 64;

// The portable part of the window's creation: the version text.
void InitializeStatusWindowState(StatusWindowState& state);

// The frame-less window's hit zones: the top strip left of the icons drags the window.
enum class HitZone { Client, Caption };
HitZone HitZoneAt(Point client);

// Updates the hover flags for a mouse move to the client point.
void UpdateHover(StatusWindowState& state, Point client);

// What the platform has to do after a click; the state changes are already made.
enum class ClickAction {
    None,
    ExitApplication,   // end the message loop with code 0
    HideWindow,        // hide the status window (the tray brings it back)
    OpenDownloadPage,  // open the service's download page in the browser
    SaveKey,           // save keyInput to the configuration file, then start a verification
};

struct ClickResult {
    bool consumed = false;
    ClickAction action = ClickAction::None;
};

// The prompts, the gear and the settings screen's buttons. A shown prompt consumes every click.
ClickResult HandleScreenClick(StatusWindowState& state, Point client);

// The whole routing of a left click: HandleScreenClick, then the close and minimise icons.
ClickAction RouteClick(StatusWindowState& state, Point client);

// Takes a verification publication into the window's state, all its values in one step, and once
// per publication only, so that the UI's own changes (a message emptied, a prompt closed) stay
// until the next one. At the end of a verification it closes both prompts and opens the one
// needed: a mandatory update wins, then the key entry, then an optional update. Returns true when
// the publication was new.
bool ApplyVerificationStatus(StatusWindowState& state, const VerificationStatus& status);

// A WM_CHAR character while the key entry prompt is shown: backspace removes the last character,
// printable ASCII is appended below the typing limit, anything else is ignored.
void TypeKeyCharacter(StatusWindowState& state, unsigned code);

// Appends the printable ASCII bytes of pasted text to keyInput, up to the first zero byte or the
// end of the given bytes, whichever comes first. Pasting has no length limit.
void PasteIntoKey(StatusWindowState& state, const char* bytes, std::size_t size);

// Picks the font family to use for a wanted one: the wanted family when installed, else the first
// installed of its stand-ins, else the first installed family of all; empty when nothing is
// installed. DirectWrite draws nothing for a family that is missing, so the text would vanish.
std::wstring ChooseFontFamily(const std::wstring& wanted, const std::vector<std::wstring>& installed);
