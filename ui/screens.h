// What each screen and prompt of the status window draws, as a list of drawing operations.
// Runs on the UI thread once per frame; the Direct2D backend executes the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/draw_list.h"
#include "ui/status_window_state.h"

// The main screen's values: the worker's display texts, read whole, and the shared status,
// copied under statusMutex, so that a frame draws one consistent set of each.
struct MainScreenView {
    std::string headline;
    std::string lapTime;
    std::string lapCount;
    int serviceState = 0;
    std::wstring statusLine;
};

MainScreenView ReadMainScreenView();

// The main screen's status line: the state's own line when no lap waits and none was refused
// (ServiceLineText), otherwise a short word for the state and the counts, e.g.
// "Online · 2 laps waiting", "Offline · 1 lap waiting, 1 refused".
std::wstring StatusLineText(int serviceState, int waiting, int refused);

// Colours of the window, RGBA 0 to 1.
namespace palette {
constexpr Color kBackground{0.09f, 0.09f, 0.12f, 1.0f};
constexpr Color kText{0.92f, 0.92f, 0.95f, 1.0f};
constexpr Color kGrey{0.55f, 0.55f, 0.6f, 1.0f};
constexpr Color kGreen{0.0f, 1.0f, 0.5f, 1.0f};
constexpr Color kRed{1.0f, 0.3f, 0.3f, 1.0f};
constexpr Color kPanel{0.14f, 0.14f, 0.18f, 1.0f};
constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Color kLinkGrey{0.5f, 0.5f, 0.6f, 1.0f};
constexpr Color kScrim{0.05f, 0.05f, 0.07f, 0.85f};
constexpr Color kPromptPanel{0.12f, 0.12f, 0.16f, 1.0f};
constexpr Color kPromptBorder{0.25f, 0.25f, 0.3f, 1.0f};
constexpr Color kExitRed{0.8f, 0.1f, 0.1f, 1.0f};
constexpr Color kExitRedHover{0.6f, 0.05f, 0.05f, 1.0f};
constexpr Color kTrayBlue{0.1f, 0.35f, 0.6f, 1.0f};
constexpr Color kTrayBlueHover{0.05f, 0.25f, 0.45f, 1.0f};
constexpr Color kActionGreen{0.0f, 0.6f, 0.3f, 1.0f};
constexpr Color kActionGreenHover{0.0f, 0.45f, 0.2f, 1.0f};
constexpr Color kIconBackground{0.2f, 0.2f, 0.25f, 1.0f};
constexpr Color kCloseHover{1.0f, 0.3f, 0.3f, 1.0f};
constexpr Color kMinimizeHover{0.0f, 0.7f, 1.0f, 1.0f};
constexpr Color kGearHover{0.0f, 1.0f, 128.0f / 255.0f, 1.0f};
constexpr Color kSettingsBackdrop{0.07f, 0.07f, 0.09f, 0.96f};
constexpr Color kKeyButton{0.12f, 0.12f, 0.15f, 1.0f};
constexpr Color kKeyButtonHover{0.16f, 0.16f, 0.22f, 1.0f};
constexpr Color kKeyButtonLabel{0.0f, 1.0f, 128.0f / 255.0f, 1.0f};
constexpr Color kSpinner{0.0f, 0.7f, 1.0f, 1.0f};
constexpr Color kVersionLine{0.4f, 0.4f, 0.45f, 1.0f};
constexpr Color kKeyField{0.08f, 0.08f, 0.1f, 1.0f};
constexpr Color kKeyFieldBorder{0.4f, 0.4f, 0.5f, 1.0f};
}  // namespace palette

// 0x00BBGGRR to RGBA.
Color UnpackColor(std::uint32_t packed);

// The key field shows its text right-aligned, so a long key shows its end, once the text with
// the caret is longer than this.
constexpr std::size_t kKeyFieldLeadingLimit = 30;

// Only the first shown prompt is drawn: exit, then update, then key entry.
enum class ShownPrompt { None, Exit, Update, KeyEntry };
ShownPrompt FirstShownPrompt(const StatusWindowState& state);

// One step of the animations, once per frame tick before the frame is built: the caret counts
// ticks while the key entry prompt is the shown one, the spinner turns 8 degrees a tick while the
// settings screen shows a verification. Kept apart from BuildFrame so that building a frame (to
// see whether it changed) never moves anything.
void AdvanceAnimation(StatusWindowState& state);

// Whether AdvanceAnimation would move anything: the window needs its fast frame timer only then.
bool FrameAnimates(const StatusWindowState& state);

// One whole frame: background, the main screen when no screen flag is set, then DrawScreens.
void BuildFrame(const StatusWindowState& state, const MainScreenView& view, float width, float height,
                DrawList& out);

void DrawMainScreen(const MainScreenView& view, float width, DrawList& out);

// Settings screen, prompt frame with the first shown prompt, and the title-bar icons.
void DrawScreens(const StatusWindowState& state, const RectF& clientRect, DrawList& out);

void DrawSettingsScreen(const StatusWindowState& state, const RectF& clientRect, DrawList& out);
