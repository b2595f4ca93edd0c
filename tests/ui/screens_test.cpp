// What each screen and prompt of the status window draws.
#include "ui/screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>
#include <thread>

#include "service/service_status.h"
#include "ui/status_window_logic.h"
#include "kerbstone_version.h"

namespace {

// Window size as floats, so draw-op rectangles (RectF) can be compared against it directly. Inside
// and the full-window scrim search both rely on these two.
constexpr float kW = kStatusWindowWidth, kH = kStatusWindowHeight;

// The view every Build gets by default. Several tests look up these exact strings in the draw
// list, so changing one here means changing those lookups too.
MainScreenView InitialView() {
    MainScreenView view;
    view.headline = "Connecting...";
    view.lapTime = "--:--.---";
    view.lapCount = "Lap: 0";
    view.serviceState = kServiceNotStarted;
    view.statusLine = L"Initializing...";
    return view;
}

// One window under test: a state set up once by InitializeStatusWindowState, and a draw list that
// each Build refills. Tests flip state flags directly between builds. The op-count comparison in
// the hover test relies on a rebuild replacing the ops rather than adding to them.
struct Frame {
    Frame() { InitializeStatusWindowState(state); }
    // One tick of the window: the animation step, then the frame.
    const DrawList& Build(const MainScreenView& view = InitialView()) {
        // Advancing first means the first frame already draws tick 1. The caret test expects
        // caretTicks of 60 after 60 builds, and the spinner test expects 8 degrees after one
        // build.
        AdvanceAnimation(state);
        BuildFrame(state, view, kW, kH, ops);
        return ops;
    }
    // First Text op with exactly this string, or null. The pointer is into ops, so read it before
    // the next Build rewrites the list.
    const DrawOp* FindText(const std::wstring& text) const {
        for (const DrawOp& op : ops)
            if (op.kind == DrawOpKind::Text && op.text == text) return &op;
        return nullptr;
    }
    // Index of the first matching Text op, with ops.size() as the not-found value, so order checks
    // compare positions within one frame.
    std::size_t IndexOfText(const std::wstring& text) const {
        for (std::size_t i = 0; i < ops.size(); ++i)
            if (ops[i].kind == DrawOpKind::Text && ops[i].text == text) return i;
        return ops.size();
    }
    // Counts ops of one kind, for example the single status dot or the three title-bar lines.
    std::size_t Count(DrawOpKind kind) const {
        return static_cast<std::size_t>(
            std::count_if(ops.begin(), ops.end(), [kind](const DrawOp& op) { return op.kind == kind; }));
    }
    // Converts the integer hit box to floats and looks for a plain or rounded fill at exactly
    // those coordinates. A button passes only when its fill matches its click zone to the unit.
    // Whole-number coordinates convert without loss, so the float equality is exact.
    const DrawOp* FillOf(const Rect& r) const {
        const RectF f{float(r.left), float(r.top), float(r.right), float(r.bottom)};
        for (const DrawOp& op : ops)
            if ((op.kind == DrawOpKind::FillRoundedRect || op.kind == DrawOpKind::FillRect) && op.rect == f) return &op;
        return nullptr;
    }
    // Tests set flags such as showSettings, or keyInput, here before calling Build.
    StatusWindowState state;
    DrawList ops;
};

// The screens and prompts a frame can show, one set-up each.
struct Screen {
    // Matched by exact string in the button tests and by substring in the scrim test, so a rename
    // changes which cases run.
    const char* name;
    // Applied to a freshly initialized state. It only sets flags, so every other member keeps its
    // initial value.
    void (*setUp)(StatusWindowState&);
};
const Screen kScreens[] = {
    {"main", [](StatusWindowState&) {}},
    {"settings", [](StatusWindowState& s) { s.showSettings = true; }},
    {"settings verifying",
     [](StatusWindowState& s) {
         s.showSettings = true;
         s.verifying = true;
     }},
    {"exit prompt", [](StatusWindowState& s) { s.showExitPrompt = true; }},
    {"update prompt", [](StatusWindowState& s) { s.showUpdatePrompt = true; }},
    {"mandatory update",
     [](StatusWindowState& s) {
         s.showUpdatePrompt = true;
         s.updateMandatory = true;
     }},
    {"key entry", [](StatusWindowState& s) { s.showKeyEntry = true; }},
    {"key entry over settings",
     [](StatusWindowState& s) {
         // Both flags set: the settings screen is still drawn, beneath the key prompt.
         s.showSettings = true;
         s.showKeyEntry = true;
     }},
};

// True when the rect lies within 0..kW by 0..kH, edges included, and is not inverted. A zero-size
// rect on the border passes.
bool Inside(const RectF& r) {
    return r.left >= 0 && r.top >= 0 && r.right <= kW && r.bottom <= kH && r.left <= r.right && r.top <= r.bottom;
}

// Compares a float rect against an integer hit box, edges included. Unlike the one-argument form,
// it does not reject an inverted rect.
bool Inside(const RectF& inner, const Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The cast truncates toward zero, which for the non-negative coordinates here rounds down: a label
// spanning 60.0 to 280.5 gets x = 170.
Point CentreOf(const RectF& r) {
    return Point{static_cast<int>((r.left + r.right) / 2), static_cast<int>((r.top + r.bottom) / 2)};
}

// Whatever the screen: the frame starts by clearing, draws nothing outside the window, pops every
// clip it pushes and leaves no rotation behind for the next frame.
TEST(EveryScreen, StaysInsideTheWindowAndRestoresClipAndTransform) {
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(screen.name);
        Frame f;
        screen.setUp(f.state);
        // A 200-character key on every screen, so the key-entry screens show that a long key stays
        // within the window.
        f.state.keyInput = std::string(200, 'k');
        f.Build();
        ASSERT_FALSE(f.ops.empty());
        EXPECT_EQ(f.ops[0].kind, DrawOpKind::Clear);
        // Depth of pushed clips. A pop at depth zero fails, and a non-zero depth at the end means
        // a clip was left open.
        int clipDepth = 0;
        // Set by a Rotate and cleared by a ResetTransform, so only the last of them counts. A
        // frame ending rotated would turn whatever is drawn next.
        bool rotated = false;
        for (std::size_t i = 0; i < f.ops.size(); ++i) {
            const DrawOp& op = f.ops[i];
            SCOPED_TRACE(i);
            switch (op.kind) {
                case DrawOpKind::FillRect:
                case DrawOpKind::OutlineRect:
                case DrawOpKind::FillRoundedRect:
                case DrawOpKind::OutlineRoundedRect:
                case DrawOpKind::Text:
                    EXPECT_TRUE(Inside(op.rect));
                    break;
                case DrawOpKind::FillEllipse:
                case DrawOpKind::OutlineEllipse:
                    // An ellipse is checked by its bounding box: the centre plus or minus each
                    // radius.
                    EXPECT_TRUE(Inside(RectF{op.center.x - op.radiusX, op.center.y - op.radiusY,
                                             op.center.x + op.radiusX, op.center.y + op.radiusY}));
                    break;
                case DrawOpKind::PushClip:
                    EXPECT_TRUE(Inside(op.rect));
                    ++clipDepth;
                    break;
                case DrawOpKind::PopClip:
                    EXPECT_GT(clipDepth, 0);
                    --clipDepth;
                    break;
                case DrawOpKind::Rotate: rotated = true; break;
                case DrawOpKind::ResetTransform: rotated = false; break;
                // Lines, Clear, Rotate and ResetTransform carry no rectangle that is checked here.
                default: break;
            }
        }
        EXPECT_EQ(clipDepth, 0);
        EXPECT_FALSE(rotated);
    }
}

TEST(MainScreen, DrawsTheStatusTextsInTheirFormats) {
    Frame f;
    f.Build();
    // Each default-view string paired with the text format it must be drawn in.
    const struct {
        const wchar_t* text;
        TextFormatId format;
    } texts[] = {{L"Connecting...", TextFormatId::Headline},
                 {L"--:--.---", TextFormatId::LapTime},
                 {L"Lap: 0", TextFormatId::LapCount},
                 {L"Initializing...", TextFormatId::StatusLine}};
    for (const auto& t : texts) {
        const DrawOp* op = f.FindText(t.text);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->format, t.format);
    }
    // The lap time sits on its panel, which is filled before it.
    const DrawOp* lapTime = f.FindText(L"--:--.---");
    // Takes the first rounded fill that encloses the lap time, edges included. It must come
    // earlier in the list than the text, or it would paint over it.
    const auto panel = std::find_if(f.ops.begin(), f.ops.end(), [lapTime](const DrawOp& op) {
        return op.kind == DrawOpKind::FillRoundedRect && op.rect.left <= lapTime->rect.left &&
               op.rect.top <= lapTime->rect.top && op.rect.right >= lapTime->rect.right &&
               op.rect.bottom >= lapTime->rect.bottom;
    });
    ASSERT_NE(panel, f.ops.end());
    // The iterator distance is the panel's index in the draw list.
    EXPECT_LT(static_cast<std::size_t>(panel - f.ops.begin()), f.IndexOfText(L"--:--.---"));
}

// The status line: the service's own line while nothing waits or was refused; else short texts
// with capped counts (their widths are measured in the status window's Wine test).
TEST(MainScreen, StatusLineWithLapCounts) {
    // Negative counts (-1 and -3) behave like zero, and the service's own line is shown. Counts
    // above 999 read "999+". With both counts non-zero the state word is dropped. Connecting and
    // authenticating both read "Checking".
    struct Case {
        int state;
        int waiting;
        int refused;
        const wchar_t* line;
    } cases[] = {
        {kServiceOnline, 0, 0, L"Online"},
        {kServiceOffline, -1, 0, L"Offline"},
        {kServiceNotStarted, 0, 0, L"Initializing..."},
        {kServiceAuthenticating, 0, -3, L"Authenticating Session..."},
        {kServiceOnline, 1, 0, L"Online \u00B7 1 lap waiting"},
        {kServiceOffline, 5, 0, L"Offline \u00B7 5 laps waiting"},
        {kServiceAuthenticating, 2, 0, L"Checking \u00B7 2 laps waiting"},
        {kServiceOnline, 0, 1, L"Online \u00B7 1 lap refused"},
        {kServiceConnecting, 0, 3, L"Checking \u00B7 3 laps refused"},
        {kServiceOnline, 999, 0, L"Online \u00B7 999 laps waiting"},
        {kServiceOffline, 1000, 0, L"Offline \u00B7 999+ laps waiting"},
        {kServiceOffline, 1, 1, L"1 waiting, 1 refused"},
        {kServiceOnline, 123456, 1000, L"999+ waiting, 999+ refused"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusLineText(c.state, c.waiting, c.refused), c.line)
            << c.waiting << " " << c.refused;
    }
    // The host is a build setting: the line names whatever host the build sends to.
    const std::wstring connecting = StatusLineText(kServiceConnecting, 0, 0);
    // rfind with start position 0 can only match at the front, so this is a starts-with check. The
    // character-by-character narrowing exists only for the failure message.
    EXPECT_EQ(connecting.rfind(L"Connecting to ", 0), 0u) << "got " << std::string(connecting.begin(), connecting.end());
    // Whatever the host, the line ends with three dots.
    EXPECT_EQ(connecting.substr(connecting.size() - 3), L"...");
}

TEST(MainScreen, StatusDotColourByServiceState) {
    // Each service state paired with its dot colour. The literal 3 is an extra state value that
    // also expects grey.
    struct Case {
        int state;
        Brush brush;
    } cases[] = {{kServiceNotStarted, Brush::Grey}, {kServiceConnecting, Brush::Grey},
                 {kServiceAuthenticating, Brush::Grey}, {kServiceOnline, Brush::Green},
                 {kServiceOffline, Brush::Red}, {3, Brush::Grey}};
    for (const Case& c : cases) {
        Frame f;
        MainScreenView view = InitialView();
        view.serviceState = c.state;
        f.Build(view);
        // The dot is the only filled ellipse on the main screen, so the first FillEllipse found is
        // the dot.
        EXPECT_EQ(f.Count(DrawOpKind::FillEllipse), 1u) << c.state;
        const auto dot = std::find_if(f.ops.begin(), f.ops.end(),
                                      [](const DrawOp& op) { return op.kind == DrawOpKind::FillEllipse; });
        ASSERT_NE(dot, f.ops.end());
        EXPECT_EQ(dot->brush, c.brush) << c.state;
    }
}

TEST(MainScreen, Utf8HeadlineIsConverted) {
    Frame f;
    MainScreenView view = InitialView();
    // The two bytes C3 A9 form one UTF-8 character. It must reach the draw list as the single wide
    // character U+00E9.
    view.headline = "Autodromo Jos\xC3\xA9 Carlos Pace";
    view.lapTime = "1:23.456";
    f.Build(view);
    EXPECT_NE(f.FindText(L"Autodromo Jos\u00E9 Carlos Pace"), nullptr);
    EXPECT_NE(f.FindText(L"1:23.456"), nullptr);
}

TEST(MainScreen, HiddenUnderAnyScreenOrPrompt) {
    // which picks one flag per pass: 0 settings, 1 exit prompt, 2 update prompt, 3 key entry.
    // Under each of them the headline, lap time and status dot are absent.
    for (int which = 0; which < 4; ++which) {
        Frame f;
        if (which == 0) f.state.showSettings = true;
        if (which == 1) f.state.showExitPrompt = true;
        if (which == 2) f.state.showUpdatePrompt = true;
        if (which == 3) f.state.showKeyEntry = true;
        f.Build();
        EXPECT_EQ(f.FindText(L"Connecting..."), nullptr) << which;
        EXPECT_EQ(f.FindText(L"--:--.---"), nullptr) << which;
        EXPECT_EQ(f.Count(DrawOpKind::FillEllipse), 0u) << which;
    }
}

TEST(Prompts, TranslucentScrimOverTheWholeWindowThenPanel) {
    for (const Screen& screen : kScreens) {
        const std::string name = screen.name;
        // Keeps exit prompt, update prompt, mandatory update, key entry and key entry over
        // settings. The main screen and both settings cases are skipped.
        if (name.find("prompt") == std::string::npos && name.find("update") == std::string::npos &&
            name.find("key entry") == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(name);
        Frame f;
        screen.setUp(f.state);
        f.Build();
        // The last translucent fill of the whole window (the settings screen beneath has its own),
        // then the prompt's panel.
        const auto last = std::find_if(f.ops.rbegin(), f.ops.rend(), [](const DrawOp& op) {
            // Searched from the back, so the match is the last full-window plain fill, the
            // prompt's own scrim.
            return op.kind == DrawOpKind::FillRect && op.rect == RectF{0, 0, kW, kH};
        });
        ASSERT_NE(last, f.ops.rend());
        // base() of a reverse iterator points one past its element, so std::prev gives the forward
        // iterator to the same op.
        const auto scrim = std::prev(last.base());
        // Alpha strictly between 0.5 and 1: the scrim is translucent but covers more than half.
        EXPECT_LT(scrim->color.a, 1.0f);
        EXPECT_GT(scrim->color.a, 0.5f);
        // The op right after the scrim must be the prompt's panel.
        ASSERT_NE(scrim + 1, f.ops.end());
        EXPECT_EQ((scrim + 1)->kind, DrawOpKind::FillRoundedRect);
    }
}

// A button's label must lie in the zone that clicks on it hit, or the user clicks beside it.
TEST(Buttons, EachLabelLiesInTheZoneClicksHit) {
    // Screen name, label text, the layout box whose hit box takes the clicks, and whether FillOf
    // must find a fill at exactly that box.
    struct Case {
        const char* screen;
        const wchar_t* label;
        const LayoutBox* zone;
        bool filled;  // drawn as a filled button exactly over its zone
    } cases[] = {
        {"exit prompt", L"EXIT APPLICATION", &layout::kExitAppButton, true},
        {"exit prompt", L"MINIMIZE TO TRAY", &layout::kToTrayButton, true},
        {"exit prompt", L"CANCEL", &layout::kCancelLink, false},
        {"update prompt", L"DOWNLOAD UPDATE", &layout::kDownloadButton, true},
        {"update prompt", L"LATER", &layout::kCancelLink, false},
        {"settings", L"UPDATE API KEY", &layout::kUpdateKeyButton, true},
        {"settings", L"BACK", &layout::kBackButton, false},
        {"key entry", L"SAVE & VERIFY", &layout::kSaveButton, true},
        {"key entry", L"CANCEL", &layout::kCancelLink, false},
    };
    for (const Case& c : cases) {
        // The label is narrowed character by character only for the trace.
        SCOPED_TRACE(std::string(c.screen) + " " + std::string(c.label, c.label + std::wcslen(c.label)));
        Frame f;
        // Applies the set-up whose name matches. An unmatched name leaves the main screen, and the
        // label lookup then fails.
        for (const Screen& screen : kScreens) {
            if (std::string(screen.name) == c.screen) screen.setUp(f.state);
        }
        f.Build();
        const DrawOp* label = f.FindText(c.label);
        ASSERT_NE(label, nullptr);
        // HitBox turns the layout box into the integer rectangle that clicks are tested against.
        const Rect& zone = HitBox(*c.zone);
        // PtInRect excludes the right and bottom edges, so a label centred exactly on either edge
        // fails.
        EXPECT_TRUE(PtInRect(zone, CentreOf(label->rect)));
        if (c.filled) {
            EXPECT_NE(f.FillOf(zone), nullptr);
        }
    }
}

// Hovering a button changes how it is drawn, and only that button.
TEST(Buttons, HoverChangesTheButtonItIsOver) {
    // hover points to one bool member of the state and is set through .* below. A null zone means
    // the control is a text link, found by its label.
    struct Case {
        const char* screen;
        bool StatusWindowState::*hover;
        const LayoutBox* zone;  // drawn as a fill over the zone, or null for a text link
        const wchar_t* link;
    } cases[] = {
        {"exit prompt", &StatusWindowState::hoverExitApp, &layout::kExitAppButton, nullptr},
        {"exit prompt", &StatusWindowState::hoverToTray, &layout::kToTrayButton, nullptr},
        {"exit prompt", &StatusWindowState::hoverCancel, nullptr, L"CANCEL"},
        {"update prompt", &StatusWindowState::hoverDownload, &layout::kDownloadButton, nullptr},
        {"settings", &StatusWindowState::hoverUpdateKey, &layout::kUpdateKeyButton, nullptr},
        {"settings", &StatusWindowState::hoverBack, nullptr, L"BACK"},
        {"main", &StatusWindowState::hoverClose, &layout::kCloseIcon, nullptr},
        {"main", &StatusWindowState::hoverMinimize, &layout::kMinimizeIcon, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        Frame f;
        for (const Screen& screen : kScreens) {
            if (std::string(screen.name) == c.screen) screen.setUp(f.state);
        }
        f.Build();
        // Copy of the unhovered frame, compared op by op after the hovered rebuild.
        const DrawList plain = f.ops;
        // Finds the button's fill or the link's text and returns its colour. A missing op records
        // a failure and yields a default Color, so the comparison still runs.
        auto colourOf = [&](const Frame& frame) {
            const DrawOp* op = c.zone != nullptr ? frame.FillOf(HitBox(*c.zone)) : frame.FindText(c.link);
            EXPECT_NE(op, nullptr);
            return op != nullptr ? op->color : Color{};
        };
        const Color before = colourOf(f);
        // A link has no layout fill to match, so its zone is the label's own rectangle with each
        // edge truncated to int.
        Rect zone = c.zone != nullptr ? HitBox(*c.zone) : Rect{};
        if (c.zone == nullptr) {
            const RectF r = f.FindText(c.link)->rect;
            zone = Rect{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                        static_cast<int>(r.bottom)};
        }
        // Sets only this hover flag and rebuilds the same Frame, so the animation also advances
        // one tick.
        f.state.*c.hover = true;
        f.Build();
        EXPECT_FALSE(colourOf(f) == before);
        // Only what lies on the hovered button changes.
        ASSERT_EQ(f.ops.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            if (plain[i].color == f.ops[i].color) continue;
            const DrawOp& op = f.ops[i];
            // Where a changed op sits: a line by its start point, an ellipse by its centre,
            // anything else by its rect's centre. That point must lie in the hovered zone.
            const PointF at = op.kind == DrawOpKind::Line ? op.from
                              : op.kind == DrawOpKind::FillEllipse || op.kind == DrawOpKind::OutlineEllipse
                                  ? op.center
                                  : PointF{(op.rect.left + op.rect.right) / 2, (op.rect.top + op.rect.bottom) / 2};
            EXPECT_TRUE(PtInRect(zone, Point{static_cast<int>(at.x), static_cast<int>(at.y)})) << i;
        }
    }
}

TEST(Prompts, UpdatePromptLaterOnlyWhenNotMandatory) {
    Frame f;
    f.state.showUpdatePrompt = true;
    // The version on the state is formatted into the body line checked next.
    f.state.latestVersion = "0.4.0";
    f.Build();
    const DrawOp* body = f.FindText(L"Version 0.4.0 is ready.");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->format, TextFormatId::Body);
    EXPECT_NE(f.FindText(L"UPDATE AVAILABLE"), nullptr);
    EXPECT_NE(f.FindText(L"DOWNLOAD UPDATE"), nullptr);
    EXPECT_NE(f.FindText(L"LATER"), nullptr);

    // The same Frame is rebuilt with the update mandatory: LATER disappears while the download
    // button stays.
    f.state.updateMandatory = true;
    f.Build();
    EXPECT_EQ(f.FindText(L"LATER"), nullptr);
    EXPECT_NE(f.FindText(L"DOWNLOAD UPDATE"), nullptr);
}

TEST(Prompts, OnlyTheFirstShownPromptIsDrawn) {
    Frame f;
    // With all three prompts flagged, the exit prompt is drawn alone. Clearing it brings up the
    // update prompt, still ahead of key entry.
    f.state.showExitPrompt = true;
    f.state.showUpdatePrompt = true;
    f.state.showKeyEntry = true;
    f.Build();
    EXPECT_NE(f.FindText(L"EXIT KERBSTONE?"), nullptr);
    EXPECT_EQ(f.FindText(L"UPDATE AVAILABLE"), nullptr);
    EXPECT_EQ(f.FindText(L"ENTER API KEY"), nullptr);
    f.state.showExitPrompt = false;
    f.Build();
    EXPECT_NE(f.FindText(L"UPDATE AVAILABLE"), nullptr);
    EXPECT_EQ(f.FindText(L"ENTER API KEY"), nullptr);
    // Both builds advanced the animation, yet caretTicks stays 0 because neither frame drew the
    // key prompt.
    EXPECT_EQ(f.state.caretTicks, 0) << "the caret counts only frames that draw the key prompt";
}

TEST(Prompts, SettingsScreenStaysBeneathAPrompt) {
    Frame f;
    f.state.showSettings = true;
    f.state.showKeyEntry = true;
    f.Build();
    // A smaller index means the settings title is drawn first, beneath the prompt.
    EXPECT_LT(f.IndexOfText(L"SETTINGS"), f.IndexOfText(L"ENTER API KEY"));
}

// The title bar's icons are drawn last, over any screen or prompt: the gear is eight teeth turned
// 45 degrees apart about a centre inside the zone that opens the settings.
TEST(TitleBarIcons, DrawnLastOverAPromptWithEightGearTeeth) {
    Frame f;
    f.state.showKeyEntry = true;
    f.Build();
    // The icons take the last 17 ops; at least one op must come before them.
    ASSERT_GE(f.ops.size(), 18u);
    EXPECT_EQ(f.ops.back().kind, DrawOpKind::ResetTransform);
    // The prompt's title must come before the 17 icon ops at the end.
    EXPECT_LT(f.IndexOfText(L"ENTER API KEY"), f.ops.size() - 17);
    int rotations = 0;
    // Steps two ops at a time from size - 17 to size - 3: eight Rotate and tooth pairs, then the
    // final ResetTransform. Pass k expects k × 45 degrees, so 0 through 315.
    for (std::size_t i = f.ops.size() - 17; i + 1 < f.ops.size(); i += 2) {
        EXPECT_EQ(f.ops[i].kind, DrawOpKind::Rotate);
        EXPECT_EQ(f.ops[i].angle, rotations * 45.0f);
        // The rotation centre, truncated to int, must fall in the settings icon's hit box.
        EXPECT_TRUE(PtInRect(HitBox(layout::kSettingsIcon), Point{static_cast<int>(f.ops[i].center.x),
                                                              static_cast<int>(f.ops[i].center.y)}));
        // Each tooth's rect, as given to the draw op, must lie inside the same hit box.
        EXPECT_TRUE(Inside(f.ops[i + 1].rect, HitBox(layout::kSettingsIcon)));
        ++rotations;
    }
    EXPECT_EQ(rotations, 8);
    // Close and minimise are filled exactly over their hit boxes even with no hover set.
    EXPECT_NE(f.FillOf(HitBox(layout::kCloseIcon)), nullptr);
    EXPECT_NE(f.FillOf(HitBox(layout::kMinimizeIcon)), nullptr);
    // Close cross and minimise dash.
    EXPECT_EQ(f.Count(DrawOpKind::Line), 3u);
}

TEST(SettingsScreen, ButtonsAndVersionLine) {
    Frame f;
    f.state.showSettings = true;
    f.Build();
    // Title and Heading formats tell the screen title apart from the button label.
    EXPECT_EQ(f.FindText(L"SETTINGS")->format, TextFormatId::Title);
    EXPECT_EQ(f.FindText(L"UPDATE API KEY")->format, TextFormatId::Heading);
    EXPECT_NE(f.FindText(L"BACK"), nullptr);
    // The version line is "Version: " followed by kAppVersion, widened.
    EXPECT_NE(f.FindText(L"Version: " + WidenAscii(kAppVersion)), nullptr);
}

TEST(SettingsScreen, SpinnerTurnsEightDegreesPerFrameAndHidesTheResult) {
    Frame f;
    f.state.showSettings = true;
    f.state.verifying = true;
    f.state.settingsMessage = "Verified!";
    // Centre of the first spoke found in the current frame. Every later spoke in that frame must
    // share it.
    PointF centre{};
    // Three builds while verifying, turning the spinner to 8, 16 and 24 degrees.
    for (int frame = 1; frame <= 3; ++frame) {
        f.Build();
        EXPECT_EQ(f.state.spinnerAngle, 8.0f * frame);
        // Spoke angles in drawing order. The list is reset each frame, so the centre is taken
        // again from each frame's first spoke.
        std::vector<float> angles;
        for (std::size_t i = 0; i + 1 < f.ops.size(); ++i) {
            // The spokes turn about one centre below the title; the gear's teeth turn about theirs.
            if (f.ops[i].kind == DrawOpKind::Rotate && f.ops[i].center.y > HitBox(layout::kSettingsIcon).bottom) {
                if (angles.empty()) centre = f.ops[i].center;
                EXPECT_EQ(f.ops[i].center.x, centre.x);
                EXPECT_EQ(f.ops[i].center.y, centre.y);
                // Each spoke's rotation is followed by its bar as a plain fill.
                EXPECT_EQ(f.ops[i + 1].kind, DrawOpKind::FillRect);
                angles.push_back(f.ops[i].angle);
            }
        }
        const float a = 8.0f * frame;
        // Six spokes 45 degrees apart, offset by the current angle. On frame 2 that gives 16, 61,
        // 106, 151, 196 and 241.
        EXPECT_EQ(angles, (std::vector<float>{a, 45 + a, 90 + a, 135 + a, 180 + a, 225 + a}));
        // While verifying, the result line is not drawn even though settingsMessage is set.
        EXPECT_EQ(f.FindText(L"Verified!"), nullptr);
    }
    f.state.verifying = false;
    f.Build();
    // The fourth build does not verify, so AdvanceAnimation leaves the angle at 3 × 8.
    EXPECT_EQ(f.state.spinnerAngle, 24.0f) << "the spinner stands still when not shown";
    EXPECT_NE(f.FindText(L"Verified!"), nullptr);
}

TEST(SettingsScreen, ResultLineInItsPackedColour) {
    // The packed value holds red in the low byte, then green, then blue. So 0x0080FF00 gives red
    // 0, green 255 and blue 128, hence 128/255.
    struct Case {
        const char* text;
        std::uint32_t packed;
        Color color;
    } cases[] = {
        {"Verified!", 0x0080FF00, {0.0f, 1.0f, 128.0f / 255.0f, 1}},
        {"Error: API Key is Invalid", 0x003C3CFF, {1.0f, 60.0f / 255.0f, 60.0f / 255.0f, 1}},
        {"API Verification Failed. Please try again", 0xFFFFFF, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        Frame f;
        f.state.showSettings = true;
        f.state.settingsMessage = c.text;
        f.state.settingsMessageColor = c.packed;
        f.Build();
        const DrawOp* line = f.FindText(WidenAscii(c.text));
        ASSERT_NE(line, nullptr) << c.text;
        EXPECT_EQ(line->color, c.color) << c.text;
    }
    // With no message the settings screen draws exactly four texts, so an empty message adds no
    // text op.
    Frame empty;
    empty.state.showSettings = true;
    empty.Build();
    EXPECT_EQ(empty.Count(DrawOpKind::Text), 4u) << "title, key button, back, version";
}

// The op right after the first PushClip, taken as the key field's text. Null when the frame pushes
// no clip.
const DrawOp* KeyFieldText(const Frame& f) {
    for (std::size_t i = 0; i + 1 < f.ops.size(); ++i)
        if (f.ops[i].kind == DrawOpKind::PushClip) return &f.ops[i + 1];
    return nullptr;
}

// The key is drawn clipped to the inside of the field that clicks focus, so a long key never
// spills over the prompt.
TEST(KeyEntryPrompt, KeyClippedToTheFieldWithTheCaret) {
    Frame f;
    f.state.showKeyEntry = true;
    f.state.keyInput = "abc";
    f.Build();
    // The field's fill must match the hit box that focuses it exactly.
    EXPECT_NE(f.FillOf(HitBox(layout::kKeyField)), nullptr);
    const auto push = std::find_if(f.ops.begin(), f.ops.end(),
                                   [](const DrawOp& op) { return op.kind == DrawOpKind::PushClip; });
    ASSERT_NE(push, f.ops.end());
    EXPECT_TRUE(Inside(push->rect, HitBox(layout::kKeyField)));
    // Exactly one op sits inside the clip before the pop, so only the key text is clipped.
    ASSERT_NE(push + 2, f.ops.end());
    EXPECT_EQ((push + 2)->kind, DrawOpKind::PopClip);
    const DrawOp* text = KeyFieldText(f);
    // On the first frame caretTicks is 1, so the caret '|' is appended to the key.
    EXPECT_EQ(text->text, L"abc|");
    EXPECT_EQ(text->format, TextFormatId::Button);
    EXPECT_EQ(text->align, TextAlign::Leading);
    EXPECT_TRUE(Inside(text->rect, HitBox(layout::kKeyField)));
}

TEST(KeyEntryPrompt, CaretShownTwentyFramesHiddenTwenty) {
    Frame f;
    f.state.showKeyEntry = true;
    f.state.keyInput = "k";
    std::string pattern;
    // Records '|' for each frame that shows the key with its caret and '.' otherwise. Ticks 1 to
    // 19 divide by 20 to 0, ticks 20 to 39 to 1, ticks 40 to 59 to 2, and tick 60 to 3.
    for (int frame = 0; frame < 60; ++frame) {
        f.Build();
        pattern += KeyFieldText(f)->text == L"k|" ? '|' : '.';
    }
    // caretTicks runs 1..60: shown while ticks/20 is even.
    EXPECT_EQ(pattern, std::string(19, '|') + std::string(20, '.') + std::string(20, '|') + ".");
    EXPECT_EQ(f.state.caretTicks, 60);
}

TEST(KeyEntryPrompt, RightAlignedPastThirtyCharactersCaretIncluded) {
    struct Case {
        std::size_t keyLength;
        int caretTicks;  // before the frame; the frame adds one
        TextAlign align;
    } cases[] = {
        {29, 0, TextAlign::Leading},   // 29 + caret = 30
        {30, 0, TextAlign::Trailing},  // 30 + caret = 31
        {30, 20, TextAlign::Leading},  // caret hidden: 30
        {31, 20, TextAlign::Trailing},
        {0, 0, TextAlign::Leading},
    };
    // A fresh Frame per case with caretTicks preset, so the single Build sees ticks + 1. For
    // example, 20 becomes 21, and 21 / 20 = 1 is odd, so the caret is hidden.
    for (const Case& c : cases) {
        Frame f;
        f.state.showKeyEntry = true;
        f.state.keyInput = std::string(c.keyLength, 'x');
        f.state.caretTicks = c.caretTicks;
        f.Build();
        EXPECT_EQ(KeyFieldText(f)->align, c.align) << c.keyLength << " caret ticks " << c.caretTicks;
    }
}

TEST(KeyEntryPrompt, HugePasteDrawsTheEndOfTheKey) {
    Frame f;
    f.state.showKeyEntry = true;
    // 100000 'a' characters followed by "THE-END": a 100007-character key.
    f.state.keyInput = std::string(100000, 'a') + "THE-END";
    f.Build();
    const DrawOp* text = KeyFieldText(f);
    EXPECT_EQ(text->align, TextAlign::Trailing);
    // However long the key, at most 100 characters are drawn, and they come from its end.
    EXPECT_LE(text->text.size(), 100u);
    // The last eight characters: the key's end plus the caret shown on this first frame.
    EXPECT_EQ(text->text.substr(text->text.size() - 8), L"THE-END|");
}

TEST(Colors, UnpackBgr) {
    // 0xFF in the lowest byte unpacks to pure red, and 0xFF in the third byte to pure blue.
    EXPECT_EQ(UnpackColor(0x000000FF), (Color{1, 0, 0, 1}));
    EXPECT_EQ(UnpackColor(0x00FF0000), (Color{0, 0, 1, 1}));
}

}  // namespace


