// Layout, hit zones, hover, click routing, key input and text conversions of the status window.
#include "ui/status_window_logic.h"

#include <cwctype>

#include "ui/status_texts.h"
#include "ui/status_window_layout.h"

namespace {

// Space through tilde. Typing and pasting both filter with it, so tabs, newlines and non-ASCII
// bytes never reach the key.
bool IsPrintableAscii(unsigned code) { return code >= 0x20 && code <= 0x7E; }


}  // namespace

// A DPI below 1 counts as the default. The product is taken in 64 bits. Example at 144 dpi: 25
// units gives 3600, plus 48 is 3648, divided by 96 is 38; -25 gives -38, so rounding is symmetric
// about zero.
int ScaleForDpi(int layoutPixels, int dpi) {
    if (dpi < 1) dpi = kDefaultDpi;
    const long long scaled = static_cast<long long>(layoutPixels) * dpi;
    // Round half away from zero, as MulDiv does.
    return static_cast<int>((scaled >= 0 ? scaled + kDefaultDpi / 2 : scaled - kDefaultDpi / 2) / kDefaultDpi);
}

namespace {
// Rounds toward negative infinity, where C++ division truncates toward zero. For -7 / 2,
// truncation gives -3; the remainder is nonzero and the signs differ, so q becomes -4.
int FloorDiv(long long value, int divisor) {
    long long q = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --q;
    return static_cast<int>(q);
}
}  // namespace

// The centre x + 0.5 is doubled to stay in integers. At 144 dpi, pixel 37 gives 75 * 96 / 288 = 25
// and pixel 36 floors 24.33 to 24. Pixel -1 gives -96 / 288, which floors to -1, where truncation
// would wrongly give 0.
Point PixelsToLayout(Point pixels, int dpi) {
    if (dpi < 1) dpi = kDefaultDpi;
    // The pixel's centre decides, so a pixel that a control covers entirely belongs to it.
    return Point{FloorDiv((2LL * pixels.x + 1) * kDefaultDpi, 2 * dpi),
                 FloorDiv((2LL * pixels.y + 1) * kDefaultDpi, 2 * dpi)};
}

// Only the version text is set here; every other field keeps its default.
void InitializeStatusWindowState(StatusWindowState& state) {
    state.appVersion = WidenAscii(kAppVersion);
}

HitZone HitZoneAt(Point client) {
    // Everything above the strip's bottom and left of its right edge drags, including points
    // outside the client area.
    const Rect strip = Place(layout::kCaptionStrip, kStatusWindowWidth);
    // With the 340-wide layout the strip ends at x 240, so the settings icon (from x 245),
    // minimize and close stay Client and clickable.
    if (client.y >= strip.bottom) return HitZone::Client;
    return client.x < strip.right ? HitZone::Caption : HitZone::Client;
}

// The title-bar flags are recomputed on every move, and the settings buttons are cleared whenever
// settings is hidden. hoverCancel is shared by all three prompts, so when several are flagged the
// last one checked, key entry, sets it.
void UpdateHover(StatusWindowState& state, Point p) {
    state.hoverClose = PtInRect(HitBox(layout::kCloseIcon), p);
    state.hoverMinimize = PtInRect(HitBox(layout::kMinimizeIcon), p);
    state.hoverSettingsIcon = PtInRect(HitBox(layout::kSettingsIcon), p);
    state.hoverBack = state.showSettings && PtInRect(HitBox(layout::kBackButton), p);
    state.hoverUpdateKey = state.showSettings && PtInRect(HitBox(layout::kUpdateKeyButton), p);
    // Flags of prompts that are not shown keep their last value.
    if (state.showExitPrompt) {
        state.hoverExitApp = PtInRect(HitBox(layout::kExitAppButton), p);
        state.hoverToTray = PtInRect(HitBox(layout::kToTrayButton), p);
        state.hoverCancel = PtInRect(HitBox(layout::kCancelLink), p);
    }
    if (state.showUpdatePrompt) {
        state.hoverDownload = PtInRect(HitBox(layout::kDownloadButton), p);
        state.hoverCancel = PtInRect(HitBox(layout::kCancelLink), p);
    }
    if (state.showKeyEntry) {
        state.hoverSave = PtInRect(HitBox(layout::kSaveButton), p);
        state.hoverCancel = PtInRect(HitBox(layout::kCancelLink), p);
    }
}

// Each shown prompt, checked in the order exit, update, key entry, consumes every click, even one
// outside its controls, so nothing beneath it reacts. Without a prompt, the settings icon toggles
// the settings screen before its buttons are tried. An unmatched click returns unconsumed, leaving
// the title-bar icons to RouteClick.
ClickResult HandleScreenClick(StatusWindowState& state, Point p) {
    ClickResult result;
    if (state.showExitPrompt) {
        result.consumed = true;
        if (PtInRect(HitBox(layout::kExitAppButton), p)) {
            result.action = ClickAction::ExitApplication;
        } else if (PtInRect(HitBox(layout::kToTrayButton), p)) {
            state.showExitPrompt = false;
            result.action = ClickAction::HideWindow;
        } else if (PtInRect(HitBox(layout::kCancelLink), p)) {
            state.showExitPrompt = false;
        }
        return result;
    }
    if (state.showUpdatePrompt) {
        result.consumed = true;
        if (PtInRect(HitBox(layout::kDownloadButton), p)) {
            result.action = ClickAction::OpenDownloadPage;
        } else if (PtInRect(HitBox(layout::kCancelLink), p) && !state.updateMandatory) {
            state.showUpdatePrompt = false;
        }
        return result;
    }
    if (state.showKeyEntry) {
        result.consumed = true;
        if (PtInRect(HitBox(layout::kSaveButton), p)) {
            // An empty field makes SAVE do nothing and leaves the prompt open. Otherwise the
            // prompt closes onto the settings screen and the caller runs the save action.
            if (!state.keyInput.empty()) {
                state.showKeyEntry = false;
                state.showSettings = true;
                result.action = ClickAction::SaveKey;
            }
        } else if (PtInRect(HitBox(layout::kCancelLink), p)) {
            state.showKeyEntry = false;
        }
        return result;
    }
    if (PtInRect(HitBox(layout::kSettingsIcon), p)) {
        state.showSettings = !state.showSettings;
        result.consumed = true;
        return result;
    }
    if (state.showSettings) {
        if (PtInRect(HitBox(layout::kUpdateKeyButton), p)) {
            // The field starts empty and the last result line is cleared, so an old outcome is not
            // shown while a new key is typed.
            state.keyInput.clear();
            state.settingsMessage.clear();
            state.showKeyEntry = true;
            result.consumed = true;
        } else if (PtInRect(HitBox(layout::kBackButton), p)) {
            state.showSettings = false;
            result.consumed = true;
        }
    }
    return result;
}

// Close opens the exit prompt instead of exiting, and minimize hides the window. Neither icon is
// reached while a prompt is shown, because the prompt consumes the click first.
ClickAction RouteClick(StatusWindowState& state, Point p) {
    const ClickResult screen = HandleScreenClick(state, p);
    if (screen.consumed) return screen.action;
    if (PtInRect(HitBox(layout::kCloseIcon), p)) {
        state.showExitPrompt = true;
        return ClickAction::None;
    }
    if (PtInRect(HitBox(layout::kMinimizeIcon), p)) return ClickAction::HideWindow;
    return ClickAction::None;
}

// An equal sequence number returns false and changes nothing, so a repeated notice costs no
// redraw.
bool ApplyVerificationStatus(StatusWindowState& state, const VerificationStatus& status) {
    if (status.sequence == state.verificationSequence) return false;
    state.verificationSequence = status.sequence;
    state.verifying = status.verifying;
    state.settingsMessage = SettingsMessageText(status.message);
    state.settingsMessageColor = SettingsMessageColor(status.message);
    state.keyEntryRequired = status.keyEntryRequired;
    state.updateAvailable = status.updateAvailable;
    state.updateMandatory = status.updateMandatory;
    state.latestVersion = status.latestVersion;
    // Prompts change only on a finished check. Both close first, then at most one reopens: a
    // mandatory update, else key entry, else an optional update. Example: an optional update plus
    // a required key shows key entry.
    if (status.finished) {
        state.showUpdatePrompt = false;
        state.showKeyEntry = false;
        if (status.updateAvailable && status.updateMandatory) {
            state.showUpdatePrompt = true;
        } else if (status.keyEntryRequired) {
            state.showKeyEntry = true;
        } else if (status.updateAvailable) {
            state.showUpdatePrompt = true;
        }
    }
    return true;
}

void TypeKeyCharacter(StatusWindowState& state, unsigned code) {
    if (!state.showKeyEntry) return;
    // Code 8 is backspace; on an empty field it does nothing.
    if (code == 8) {
        if (!state.keyInput.empty()) state.keyInput.pop_back();
        return;
    }
    // Characters past kKeyInputTypingLimit are dropped silently.
    if (IsPrintableAscii(code) && state.keyInput.size() < kKeyInputTypingLimit) {
        state.keyInput.push_back(static_cast<char>(code));
    }
}

void PasteIntoKey(StatusWindowState& state, const char* bytes, std::size_t size) {
    if (!state.showKeyEntry || bytes == nullptr) return;
    // Pasting stops at size or the first NUL byte, whichever comes first. Non-printable bytes are
    // skipped one by one rather than rejecting the paste.
    for (std::size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
        const unsigned code = static_cast<unsigned char>(bytes[i]);
        if (IsPrintableAscii(code)) state.keyInput.push_back(static_cast<char>(code));
    }
}

namespace {

// Lengths must match first, then each pair of characters is compared after towlower.
bool SameFamily(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    }
    return true;
}

// The pointer refers into installed, so callers get the installed spelling.
const std::wstring* FindFamily(const std::wstring& name, const std::vector<std::wstring>& installed) {
    for (const std::wstring& family : installed) {
        if (SameFamily(family, name)) return &family;
    }
    return nullptr;
}

}  // namespace

std::wstring ChooseFontFamily(const std::wstring& wanted, const std::vector<std::wstring>& installed) {
    if (FindFamily(wanted, installed) != nullptr) return wanted;
    static const wchar_t* const kMonospace[] = {L"Cascadia Mono", L"Lucida Console", L"Courier New",
                                                L"DejaVu Sans Mono", L"Liberation Mono",
                                                L"Noto Sans Mono"};
    static const wchar_t* const kProportional[] = {L"Tahoma", L"Arial", L"Verdana", L"DejaVu Sans",
                                                   L"Liberation Sans", L"Noto Sans"};
    const bool monospace = SameFamily(wanted, L"Consolas");
    const auto& standIns = monospace ? kMonospace : kProportional;
    for (const wchar_t* name : standIns) {
        if (const std::wstring* family = FindFamily(name, installed)) return *family;
    }
    return installed.empty() ? std::wstring() : installed.front();
}
