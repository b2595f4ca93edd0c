// The screens and prompts of the status window, as drawing operations.
#include "ui/screens.h"

#include <algorithm>
#include <mutex>

#include "tracker/display_texts.h"
#include "ui/status_texts.h"
#include "ui/status_window_layout.h"
#include "ui/status_window_logic.h"

namespace {

// A right-aligned key field shows only the end of the key; drawing more than this many
// characters would change nothing but the cost of the frame after a huge paste.
constexpr std::size_t kKeyFieldDrawLimit = 96;

// Conversion buffers of the screens, in wide units including the terminator.
constexpr std::size_t kHeadlineUnits = 256;
// Settings messages longer than 127 wide units are cut, since one unit is kept for the terminator.
constexpr std::size_t kSettingsMessageUnits = 128;

RectF ToRectF(const Rect& r) {
    return RectF{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
                 static_cast<float>(r.bottom)};
}

// A layout box of the table at the frame's width.
RectF Box(const LayoutBox& box, float width) { return ToRectF(Place(box, static_cast<int>(width))); }

PointF CentreOf(const RectF& r) { return PointF{(r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f}; }

// Every operation starts from a default DrawOp, so the members it does not use keep their
// defaults. DrawOp's operator== relies on this to find two identical frames equal.
DrawOp Op(DrawOpKind kind, Color color, Brush brush = Brush::Step) {
    DrawOp op;
    op.kind = kind;
    op.color = color;
    op.brush = brush;
    return op;
}

void Fill(DrawList& out, RectF rect, Color color) {
    DrawOp op = Op(DrawOpKind::FillRect, color);
    op.rect = rect;
    out.push_back(std::move(op));
}

void FillRounded(DrawList& out, RectF rect, float radius, Color color, Brush brush = Brush::Step) {
    DrawOp op = Op(DrawOpKind::FillRoundedRect, color, brush);
    op.rect = rect;
    op.radiusX = op.radiusY = radius;
    out.push_back(std::move(op));
}

void OutlineRounded(DrawList& out, RectF rect, float radius, Color color, float stroke) {
    DrawOp op = Op(DrawOpKind::OutlineRoundedRect, color);
    op.rect = rect;
    op.radiusX = op.radiusY = radius;
    op.strokeWidth = stroke;
    out.push_back(std::move(op));
}

// Defaults to the per-step brush, which gets a brush for its one colour. The main screen passes
// its long-lived brushes instead.
void Text(DrawList& out, std::wstring text, TextFormatId format, RectF rect, Color color,
          TextAlign align = TextAlign::Center, Brush brush = Brush::Step) {
    DrawOp op = Op(DrawOpKind::Text, color, brush);
    op.text = std::move(text);
    op.format = format;
    op.rect = rect;
    op.align = align;
    out.push_back(std::move(op));
}

void Line(DrawList& out, PointF from, PointF to, Color color, float stroke) {
    DrawOp op = Op(DrawOpKind::Line, color);
    op.from = from;
    op.to = to;
    op.strokeWidth = stroke;
    out.push_back(std::move(op));
}

// A Rotate replaces the transform rather than adding to it, so the gear loop gives tooth i an
// absolute angle of i*45 degrees. Every rotated group ends with ResetTransform.
void Rotate(DrawList& out, float degrees, PointF center) {
    DrawOp op = Op(DrawOpKind::Rotate, Color{});
    op.angle = degrees;
    op.center = center;
    out.push_back(std::move(op));
}

void ResetTransform(DrawList& out) { out.push_back(Op(DrawOpKind::ResetTransform, Color{})); }

// The scrim covers the whole client area, including a settings screen drawn before it, and the
// panel is drawn over the scrim.
void DrawPromptFrame(float w, const RectF& client, DrawList& out) {
    Fill(out, client, palette::kScrim);
    const RectF panel = Box(layout::kPromptPanel, w);
    FillRounded(out, panel, 10, palette::kPromptPanel);
    OutlineRounded(out, panel, 10, palette::kPromptBorder, 1.5f);
}

// Buttons and the cancel link take their rectangles from HitBox, which takes no width. The heading
// is placed by Box at the frame's width.
void DrawExitPrompt(const StatusWindowState& state, float w, DrawList& out) {
    Text(out, L"EXIT KERBSTONE?", TextFormatId::Heading, Box(layout::kPromptHeading, w),
         palette::kWhite);
    FillRounded(out, ToRectF(HitBox(layout::kExitAppButton)), 6,
                state.hoverExitApp ? palette::kExitRedHover : palette::kExitRed);
    FillRounded(out, ToRectF(HitBox(layout::kToTrayButton)), 6,
                state.hoverToTray ? palette::kTrayBlueHover : palette::kTrayBlue);
    Text(out, L"EXIT APPLICATION", TextFormatId::Button, ToRectF(HitBox(layout::kExitAppButton)), palette::kWhite);
    Text(out, L"MINIMIZE TO TRAY", TextFormatId::Button, ToRectF(HitBox(layout::kToTrayButton)), palette::kWhite);
    Text(out, L"CANCEL", TextFormatId::Button, ToRectF(HitBox(layout::kCancelLink)),
         state.hoverCancel ? palette::kWhite : palette::kLinkGrey);
}

// A mandatory update gets no LATER link, so only the download button is drawn. The version is
// widened byte by byte.
void DrawUpdatePrompt(const StatusWindowState& state, float w, DrawList& out) {
    Text(out, L"UPDATE AVAILABLE", TextFormatId::Heading, Box(layout::kPromptHeading, w),
         palette::kWhite);
    Text(out, L"Version " + WidenAscii(state.latestVersion) + L" is ready.", TextFormatId::Body,
         Box(layout::kUpdateText, w), palette::kWhite);
    FillRounded(out, ToRectF(HitBox(layout::kDownloadButton)), 6,
                state.hoverDownload ? palette::kActionGreenHover : palette::kActionGreen);
    Text(out, L"DOWNLOAD UPDATE", TextFormatId::Button, ToRectF(HitBox(layout::kDownloadButton)), palette::kWhite);
    if (!state.updateMandatory) {
        Text(out, L"LATER", TextFormatId::Button, ToRectF(HitBox(layout::kCancelLink)),
             state.hoverCancel ? palette::kWhite : palette::kLinkGrey);
    }
}

void DrawKeyEntryPrompt(const StatusWindowState& state, float w, DrawList& out) {
    Text(out, L"ENTER API KEY", TextFormatId::Heading, Box(layout::kPromptHeading, w),
         palette::kWhite);
    const RectF field = ToRectF(HitBox(layout::kKeyField));
    Fill(out, field, palette::kKeyField);
    DrawOp border = Op(DrawOpKind::OutlineRect, palette::kKeyFieldBorder);
    border.rect = field;
    border.strokeWidth = 1;
    out.push_back(std::move(border));

    // The caret shows for 20 ticks and hides for 20: ticks 0..19 show it, 20..39 hide it, 40 shows
    // it again.
    const bool caret = (state.caretTicks / 20) % 2 == 0;
    // The caret counts toward the length. Once the length passes kKeyFieldLeadingLimit, the text
    // is right-aligned so its end, where typing happens, stays visible.
    const std::size_t length = state.keyInput.size() + (caret ? 1 : 0);
    const TextAlign align = length > kKeyFieldLeadingLimit ? TextAlign::Trailing : TextAlign::Leading;
    // Only the end of a long key can show; widen just that part.
    const std::size_t keep = std::min(state.keyInput.size(), kKeyFieldDrawLimit);
    std::wstring display = WidenAscii(state.keyInput.substr(state.keyInput.size() - keep));
    if (caret) display += L"|";

    // The text box is inset 5 on each side, and the clip keeps a right-aligned overflow from
    // spilling over the field's border.
    const RectF layout{field.left + 5, field.top, field.right - 5, field.bottom};
    DrawOp clip = Op(DrawOpKind::PushClip, Color{});
    clip.rect = layout;
    out.push_back(std::move(clip));
    Text(out, std::move(display), TextFormatId::Button, layout, palette::kWhite, align);
    out.push_back(Op(DrawOpKind::PopClip, Color{}));

    FillRounded(out, ToRectF(HitBox(layout::kSaveButton)), 6,
                state.hoverSave ? palette::kActionGreenHover : palette::kActionGreen);
    Text(out, L"SAVE & VERIFY", TextFormatId::Button, ToRectF(HitBox(layout::kSaveButton)), palette::kWhite);
    Text(out, L"CANCEL", TextFormatId::Button, ToRectF(HitBox(layout::kCancelLink)),
         state.hoverCancel ? palette::kWhite : palette::kLinkGrey);
}

// Drawn on every frame, after any screen and prompt, so the icons sit above the scrim.
void DrawTitleBarIcons(const StatusWindowState& state, DrawList& out) {
    const RectF close = ToRectF(HitBox(layout::kCloseIcon));
    FillRounded(out, close, 4, state.hoverClose ? palette::kCloseHover : palette::kIconBackground);
    Line(out, {close.left + 8, close.top + 8}, {close.right - 8, close.bottom - 8}, palette::kWhite, 2);
    Line(out, {close.right - 8, close.top + 8}, {close.left + 8, close.bottom - 8}, palette::kWhite, 2);

    const RectF minimize = ToRectF(HitBox(layout::kMinimizeIcon));
    FillRounded(out, minimize, 4, state.hoverMinimize ? palette::kMinimizeHover : palette::kIconBackground);
    Line(out, {minimize.left + 7, minimize.bottom - 10}, {minimize.right - 7, minimize.bottom - 10},
         palette::kWhite, 2);

    const RectF gear = ToRectF(HitBox(layout::kSettingsIcon));
    const Color gearColor = state.hoverSettingsIcon ? palette::kGearHover : palette::kLinkGrey;
    // The ring has radius 6 and stroke 2, so its outer edge is at 7. Each tooth spans 7.5 to 10
    // above the centre and is 3 wide, just clear of the ring.
    const PointF c{gear.left + 12.5f, gear.top + 12.5f};
    DrawOp ring = Op(DrawOpKind::OutlineEllipse, gearColor);
    ring.center = c;
    ring.radiusX = ring.radiusY = 6;
    ring.strokeWidth = 2;
    out.push_back(std::move(ring));
    for (int i = 0; i < 8; ++i) {
        Rotate(out, static_cast<float>(i * 45), c);
        Fill(out, RectF{c.x - 1.5f, c.y - 10, c.x + 1.5f, c.y - 7.5f}, gearColor);
    }
    // Without this reset, every operation after the gear would keep the last tooth's 315-degree
    // rotation.
    ResetTransform(out);
}

}  // namespace

// Both counts zero or below gives the plain service line. Any state other than online or offline
// reads "Checking". With online, 1 waiting and 0 refused, the line is "Online · 1 lap waiting".
std::wstring StatusLineText(int serviceState, int waiting, int refused) {
    if (waiting <= 0 && refused <= 0) return ServiceLineText(static_cast<ServiceState>(serviceState));
    const wchar_t* word = serviceState == kServiceOnline    ? L"Online"
                         : serviceState == kServiceOffline ? L"Offline"
                                                           : L"Checking";
    // The line must fit one line of its box (205 DIP) at the largest counts: counts above 999 are
    // "999+", and with both counts the state word gives way (the dot beside the line shows the
    // state by its colour), so "999+ waiting, 999+ refused" is the longest line with both.
    auto count = [](int n) { return n > 999 ? std::wstring(L"999+") : std::to_wstring(n); };
    // With 1500 waiting and 2 refused, this gives "999+ waiting, 2 refused", with no state word.
    if (waiting > 0 && refused > 0) return count(waiting) + L" waiting, " + count(refused) + L" refused";
    std::wstring line = word;
    line += L" \u00B7 ";
    if (waiting > 0) {
        line += count(waiting) + (waiting == 1 ? L" lap waiting" : L" laps waiting");
    } else {
        line += count(refused) + (refused == 1 ? L" lap refused" : L" laps refused");
    }
    return line;
}

// Takes one copy of the display texts and one of the service status per call. The frame then draws
// from these copies, not from the shared values.
MainScreenView ReadMainScreenView() {
    MainScreenView view;
    const DisplayTexts texts = ReadDisplayTexts();
    view.headline = texts.headline;
    view.lapTime = texts.lapTime;
    view.lapCount = texts.lapCount;
    const ServiceStatus service = ReadServiceStatus();
    view.serviceState = service.state;
    view.statusLine = StatusLineText(service.state, service.lapsWaiting, service.lapsRefused);
    return view;
}

// The low byte is red, the next green, the next blue, and the top byte is ignored, so alpha is
// always 1. For example, 0x0000FF gives (1, 0, 0, 1).
Color UnpackColor(std::uint32_t packed) {
    return Color{static_cast<float>(packed & 0xFF) / 255.0f, static_cast<float>((packed >> 8) & 0xFF) / 255.0f,
                 static_cast<float>((packed >> 16) & 0xFF) / 255.0f, 1.0f};
}

// Each text is cut to 255 wide units. Every step uses a long-lived brush, and the dot is grey for
// any state other than online or offline.
void DrawMainScreen(const MainScreenView& view, float w, DrawList& out) {
    Text(out, Utf8ToWide(view.headline, kHeadlineUnits), TextFormatId::Headline, Box(layout::kHeadline, w),
         palette::kText, TextAlign::Leading, Brush::Text);
    FillRounded(out, Box(layout::kLapPanel, w), 8, palette::kPanel, Brush::Panel);
    Text(out, Utf8ToWide(view.lapTime, kHeadlineUnits), TextFormatId::LapTime, Box(layout::kLapPanel, w),
         palette::kGreen, TextAlign::Center, Brush::Green);
    Text(out, Utf8ToWide(view.lapCount, kHeadlineUnits), TextFormatId::LapCount, Box(layout::kLapCount, w),
         palette::kText, TextAlign::Leading, Brush::Text);

    DrawOp dot;
    dot.kind = DrawOpKind::FillEllipse;
    if (view.serviceState == kServiceOnline) {
        dot.brush = Brush::Green, dot.color = palette::kGreen;
    } else if (view.serviceState == kServiceOffline) {
        dot.brush = Brush::Red, dot.color = palette::kRed;
    } else {
        dot.brush = Brush::Grey, dot.color = palette::kGrey;
    }
    const RectF dotBox = Box(layout::kStatusDot, w);
    dot.center = CentreOf(dotBox);
    // The radius is half the box's width in both directions, so the dot is a circle even if the
    // box is not square.
    dot.radiusX = dot.radiusY = (dotBox.right - dotBox.left) * 0.5f;
    out.push_back(std::move(dot));

    Text(out, view.statusLine, TextFormatId::StatusLine, Box(layout::kStatusLine, w), palette::kGrey,
         TextAlign::Leading, Brush::Grey);
}

// The width is taken as client.right, which assumes the client's left edge is 0, as BuildFrame
// passes.
void DrawSettingsScreen(const StatusWindowState& state, const RectF& client, DrawList& out) {
    const float w = client.right;
    Fill(out, client, palette::kSettingsBackdrop);
    Text(out, L"SETTINGS", TextFormatId::Title, Box(layout::kSettingsTitle, w), palette::kWhite);
    const RectF keyButton = ToRectF(HitBox(layout::kUpdateKeyButton));
    FillRounded(out, keyButton, 6, state.hoverUpdateKey ? palette::kKeyButtonHover : palette::kKeyButton);
    Text(out, L"UPDATE API KEY", TextFormatId::Heading, keyButton, palette::kKeyButtonLabel);

    const RectF back = ToRectF(HitBox(layout::kBackButton));
    const Color backColor = state.hoverBack ? palette::kWhite : palette::kLinkGrey;
    OutlineRounded(out, back, 4, backColor, 1);
    Text(out, L"BACK", TextFormatId::Body, back, backColor);

    if (state.verifying) {
        const PointF p = CentreOf(Box(layout::kSpinnerHub, w));
        // Six bars at 0, 45 … 225 degrees leave a two-bar gap. Adding spinnerAngle turns the whole
        // ring, gap included, a little each tick.
        for (int k = 0; k < 270; k += 45) {
            Rotate(out, static_cast<float>(k) + state.spinnerAngle, p);
            Fill(out, Box(layout::kSpinnerBar, w), palette::kSpinner);
        }
        ResetTransform(out);
    } else {
        // The result message shows only while no verification is running; the spinner takes its
        // place.
        const std::string& message = state.settingsMessage;
        if (!message.empty()) {
            Text(out, Utf8ToWide(message, kSettingsMessageUnits), TextFormatId::Body, Box(layout::kResultLine, w),
                 UnpackColor(state.settingsMessageColor));
        }
    }
    Text(out, L"Version: " + state.appVersion, TextFormatId::Body, Box(layout::kVersionLine, w), palette::kVersionLine);
}

// The settings screen goes first, at most one prompt goes over it, and the title bar icons go over
// everything.
void DrawScreens(const StatusWindowState& state, const RectF& client, DrawList& out) {
    const float w = client.right;
    if (state.showSettings) DrawSettingsScreen(state, client, out);
    const ShownPrompt prompt = FirstShownPrompt(state);
    const bool exitPrompt = prompt == ShownPrompt::Exit;
    const bool updatePrompt = prompt == ShownPrompt::Update;
    const bool keyPrompt = prompt == ShownPrompt::KeyEntry;
    if (exitPrompt || updatePrompt || keyPrompt) {
        DrawPromptFrame(w, client, out);
        if (exitPrompt) {
            DrawExitPrompt(state, w, out);
        } else if (updatePrompt) {
            DrawUpdatePrompt(state, w, out);
        } else {
            DrawKeyEntryPrompt(state, w, out);
        }
    }
    DrawTitleBarIcons(state, out);
}

// Priority order when several flags are set: exit, then update, then key entry. Only the first is
// drawn.
ShownPrompt FirstShownPrompt(const StatusWindowState& state) {
    if (state.showExitPrompt) return ShownPrompt::Exit;
    if (state.showUpdatePrompt) return ShownPrompt::Update;
    if (state.showKeyEntry) return ShownPrompt::KeyEntry;
    return ShownPrompt::None;
}

static bool CaretBlinks(const StatusWindowState& state) { return FirstShownPrompt(state) == ShownPrompt::KeyEntry; }

static bool SpinnerTurns(const StatusWindowState& state) { return state.showSettings && state.verifying; }

// The caret counts only while the key prompt is the visible one, and the spinner turns 8 degrees
// per tick only while verifying on the settings screen.
void AdvanceAnimation(StatusWindowState& state) {
    if (CaretBlinks(state)) state.caretTicks += 1;
    if (SpinnerTurns(state)) state.spinnerAngle += 8.0f;
}

// True while ticks change the frame without any input, through the blinking caret or the turning
// spinner.
bool FrameAnimates(const StatusWindowState& state) { return CaretBlinks(state) || SpinnerTurns(state); }

// The list is cleared and reused from tick to tick. The main screen is drawn only when no screen
// or prompt is up. The title bar icons are drawn in every case.
void BuildFrame(const StatusWindowState& state, const MainScreenView& view, float width, float height,
                DrawList& out) {
    out.clear();
    out.push_back(Op(DrawOpKind::Clear, palette::kBackground));
    const bool anyScreen =
        state.showSettings || state.showExitPrompt || state.showUpdatePrompt || state.showKeyEntry;
    if (!anyScreen) DrawMainScreen(view, width, out);
    DrawScreens(state, RectF{0, 0, width, height}, out);
}
