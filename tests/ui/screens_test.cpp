// What each screen and prompt of the status window draws.
#include "ui/screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>

#include "ui/status_window_logic.h"

namespace {

constexpr float kW = 340, kH = 380;

MainScreenView InitialView() {
    MainScreenView view;
    view.headline = "Connecting...";
    view.lapTime = "--:--.---";
    view.lapCount = "Lap: 0";
    view.serviceState = 0;
    view.statusLine = L"Initializing...";
    return view;
}

struct Frame {
    Frame() { InitializeStatusWindowState(state, 340); }
    // One tick of the window: the animation step, then the frame.
    const DrawList& Build(const MainScreenView& view = InitialView()) {
        AdvanceAnimation(state);
        BuildFrame(state, view, kW, kH, ops);
        return ops;
    }
    const DrawOp* FindText(const std::wstring& text) const {
        for (const DrawOp& op : ops)
            if (op.kind == DrawOpKind::Text && op.text == text) return &op;
        return nullptr;
    }
    std::size_t IndexOfText(const std::wstring& text) const {
        for (std::size_t i = 0; i < ops.size(); ++i)
            if (ops[i].kind == DrawOpKind::Text && ops[i].text == text) return i;
        return ops.size();
    }
    std::size_t Count(DrawOpKind kind) const {
        return static_cast<std::size_t>(
            std::count_if(ops.begin(), ops.end(), [kind](const DrawOp& op) { return op.kind == kind; }));
    }
    const DrawOp* FillOf(const Rect& r) const {
        const RectF f{float(r.left), float(r.top), float(r.right), float(r.bottom)};
        for (const DrawOp& op : ops)
            if ((op.kind == DrawOpKind::FillRoundedRect || op.kind == DrawOpKind::FillRect) && op.rect == f) return &op;
        return nullptr;
    }
    StatusWindowState state;
    DrawList ops;
};

TEST(MainScreen, InitialFrame) {
    Frame f;
    f.Build();
    ASSERT_FALSE(f.ops.empty());
    EXPECT_EQ(f.ops[0].kind, DrawOpKind::Clear);
    EXPECT_EQ(f.ops[0].color, (Color{0.09f, 0.09f, 0.12f, 1.0f}));

    const DrawOp* headline = f.FindText(L"Connecting...");
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->format, TextFormatId::Headline);
    EXPECT_EQ(headline->rect, (RectF{20, 40, 320, 75}));
    EXPECT_EQ(headline->brush, Brush::Text);

    const DrawOp* lapTime = f.FindText(L"--:--.---");
    ASSERT_NE(lapTime, nullptr);
    EXPECT_EQ(lapTime->format, TextFormatId::LapTime);
    EXPECT_EQ(lapTime->rect, (RectF{20, 110, 320, 210}));
    EXPECT_EQ(lapTime->brush, Brush::Green);
    EXPECT_EQ(lapTime->color, (Color{0.0f, 1.0f, 0.5f, 1.0f}));

    // The panel is filled before the lap time is drawn on it.
    const auto panel = std::find_if(f.ops.begin(), f.ops.end(), [](const DrawOp& op) {
        return op.kind == DrawOpKind::FillRoundedRect && op.rect == RectF{20, 110, 320, 210};
    });
    ASSERT_NE(panel, f.ops.end());
    EXPECT_EQ(panel->brush, Brush::Panel);
    EXPECT_EQ(panel->radiusX, 8);
    EXPECT_LT(static_cast<std::size_t>(panel - f.ops.begin()), f.IndexOfText(L"--:--.---"));

    const DrawOp* lapCount = f.FindText(L"Lap: 0");
    ASSERT_NE(lapCount, nullptr);
    EXPECT_EQ(lapCount->rect, (RectF{25, 220, 150, 245}));
    EXPECT_EQ(lapCount->format, TextFormatId::LapCount);

    const DrawOp* line = f.FindText(L"Initializing...");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->rect, (RectF{45, 348, 250, 370}));
    EXPECT_EQ(line->brush, Brush::Grey);
    EXPECT_EQ(line->format, TextFormatId::StatusLine);
}

TEST(MainScreen, StatusDotColourByServiceState) {
    struct Case {
        int state;
        Brush brush;
    } cases[] = {{0, Brush::Grey}, {1, Brush::Grey}, {2, Brush::Grey}, {4, Brush::Green}, {5, Brush::Red}, {3, Brush::Grey}};
    for (const Case& c : cases) {
        Frame f;
        MainScreenView view = InitialView();
        view.serviceState = c.state;
        f.Build(view);
        const auto dot = std::find_if(f.ops.begin(), f.ops.end(),
                                      [](const DrawOp& op) { return op.kind == DrawOpKind::FillEllipse; });
        ASSERT_NE(dot, f.ops.end());
        EXPECT_EQ(dot->brush, c.brush) << c.state;
        EXPECT_EQ(dot->center.x, 30);
        EXPECT_EQ(dot->center.y, 355);
        EXPECT_EQ(dot->radiusX, 4);
    }
}

TEST(MainScreen, Utf8HeadlineIsConverted) {
    Frame f;
    MainScreenView view = InitialView();
    view.headline = "Autodromo Jos\xC3\xA9 Carlos Pace";
    view.lapTime = "1:23.456";
    f.Build(view);
    EXPECT_NE(f.FindText(L"Autodromo Jos\u00E9 Carlos Pace"), nullptr);
    EXPECT_NE(f.FindText(L"1:23.456"), nullptr);
}

TEST(MainScreen, HiddenUnderAnyScreenOrPrompt) {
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

TEST(Prompts, FrameScrimPanelAndBorder) {
    Frame f;
    f.state.showExitPrompt = true;
    f.Build();
    // Background, then the scrim over the whole client area.
    ASSERT_GE(f.ops.size(), 4u);
    EXPECT_EQ(f.ops[1].kind, DrawOpKind::FillRect);
    EXPECT_EQ(f.ops[1].rect, (RectF{0, 0, 340, 380}));
    EXPECT_EQ(f.ops[1].color, (Color{0.05f, 0.05f, 0.07f, 0.85f}));
    EXPECT_EQ(f.ops[2].kind, DrawOpKind::FillRoundedRect);
    EXPECT_EQ(f.ops[2].rect, (RectF{30, 85, 310, 310}));
    EXPECT_EQ(f.ops[2].radiusX, 10);
    EXPECT_EQ(f.ops[3].kind, DrawOpKind::OutlineRoundedRect);
    EXPECT_EQ(f.ops[3].strokeWidth, 1.5f);
    EXPECT_EQ(f.ops[3].color, (Color{0.25f, 0.25f, 0.3f, 1.0f}));
}

TEST(Prompts, ExitPromptContentAndHover) {
    Frame f;
    f.state.showExitPrompt = true;
    f.Build();
    const DrawOp* title = f.FindText(L"EXIT KERBSTONE?");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->format, TextFormatId::Heading);
    EXPECT_EQ(title->rect, (RectF{70, 105, 270, 135}));
    EXPECT_EQ(f.FillOf(f.state.exitAppButtonRect)->color, (Color{0.8f, 0.1f, 0.1f, 1}));
    EXPECT_EQ(f.FillOf(f.state.toTrayButtonRect)->color, (Color{0.1f, 0.35f, 0.6f, 1}));
    EXPECT_EQ(f.FindText(L"EXIT APPLICATION")->format, TextFormatId::Button);
    EXPECT_EQ(f.FindText(L"MINIMIZE TO TRAY")->rect, (RectF{60, 195, 280, 235}));
    EXPECT_EQ(f.FindText(L"CANCEL")->color, (Color{0.5f, 0.5f, 0.6f, 1}));

    f.state.hoverExitApp = f.state.hoverToTray = f.state.hoverCancel = true;
    f.Build();
    EXPECT_EQ(f.FillOf(f.state.exitAppButtonRect)->color, (Color{0.6f, 0.05f, 0.05f, 1}));
    EXPECT_EQ(f.FillOf(f.state.toTrayButtonRect)->color, (Color{0.05f, 0.25f, 0.45f, 1}));
    EXPECT_EQ(f.FindText(L"CANCEL")->color, (Color{1, 1, 1, 1}));
}

TEST(Prompts, UpdatePromptLaterOnlyWhenNotMandatory) {
    Frame f;
    f.state.showUpdatePrompt = true;
    f.state.latestVersion.Set("0.4.0");
    f.Build();
    const DrawOp* body = f.FindText(L"Version 0.4.0 is ready.");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->format, TextFormatId::Body);
    EXPECT_EQ(body->rect, (RectF{50, 150, 290, 190}));
    EXPECT_NE(f.FindText(L"UPDATE AVAILABLE"), nullptr);
    EXPECT_EQ(f.FindText(L"DOWNLOAD UPDATE")->rect, (RectF{60, 205, 280, 245}));
    EXPECT_EQ(f.FillOf(f.state.downloadButtonRect)->color, (Color{0.0f, 0.6f, 0.3f, 1}));
    ASSERT_NE(f.FindText(L"LATER"), nullptr);
    EXPECT_EQ(f.FindText(L"LATER")->rect, (RectF{120, 260, 220, 285}));

    f.state.updateMandatory = true;
    f.state.hoverDownload = true;
    f.Build();
    EXPECT_EQ(f.FindText(L"LATER"), nullptr);
    EXPECT_EQ(f.FillOf(f.state.downloadButtonRect)->color, (Color{0.0f, 0.45f, 0.2f, 1}));
}

TEST(Prompts, OnlyTheFirstShownPromptIsDrawn) {
    Frame f;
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
    EXPECT_EQ(f.state.caretTicks, 0) << "the caret counts only frames that draw the key prompt";
}

TEST(Prompts, SettingsScreenStaysBeneathAPrompt) {
    Frame f;
    f.state.showSettings = true;
    f.state.showKeyEntry = true;
    f.Build();
    EXPECT_LT(f.IndexOfText(L"SETTINGS"), f.IndexOfText(L"ENTER API KEY"));
}

TEST(TitleBarIcons, DrawnLastWithGearTeethAndHoverColours) {
    Frame f;
    f.state.showKeyEntry = true;
    f.Build();
    // The last ops are the gear: ring, eight rotated teeth, reset.
    ASSERT_GE(f.ops.size(), 18u);
    EXPECT_EQ(f.ops.back().kind, DrawOpKind::ResetTransform);
    int rotations = 0;
    for (std::size_t i = f.ops.size() - 17; i + 1 < f.ops.size(); i += 2) {
        EXPECT_EQ(f.ops[i].kind, DrawOpKind::Rotate);
        EXPECT_EQ(f.ops[i].angle, rotations * 45.0f);
        EXPECT_EQ(f.ops[i].center.x, 257.5f);
        EXPECT_EQ(f.ops[i].center.y, 22.5f);
        EXPECT_EQ(f.ops[i + 1].rect, (RectF{256, 12.5f, 259, 15}));
        EXPECT_EQ(f.ops[i + 1].color, (Color{0.5f, 0.5f, 0.6f, 1}));
        ++rotations;
    }
    EXPECT_EQ(rotations, 8);
    EXPECT_EQ(f.FillOf(f.state.closeIconRect)->color, (Color{0.2f, 0.2f, 0.25f, 1}));

    f.state.hoverClose = f.state.hoverMinimize = f.state.hoverSettingsIcon = true;
    f.Build();
    EXPECT_EQ(f.FillOf(f.state.closeIconRect)->color, (Color{1.0f, 0.3f, 0.3f, 1}));
    EXPECT_EQ(f.FillOf(f.state.minimizeIconRect)->color, (Color{0.0f, 0.7f, 1.0f, 1}));
    EXPECT_EQ(f.ops[f.ops.size() - 2].color, (Color{0.0f, 1.0f, 128.0f / 255.0f, 1}));
    // Close cross and minimise dash.
    EXPECT_EQ(f.Count(DrawOpKind::Line), 3u);
}

TEST(SettingsScreen, ButtonsAndVersionLine) {
    Frame f;
    f.state.showSettings = true;
    f.Build();
    EXPECT_EQ(f.ops[1].kind, DrawOpKind::FillRect);
    EXPECT_EQ(f.ops[1].color, (Color{0.07f, 0.07f, 0.09f, 0.96f}));
    EXPECT_EQ(f.FindText(L"SETTINGS")->rect, (RectF{0, 80, 340, 130}));
    EXPECT_EQ(f.FindText(L"SETTINGS")->format, TextFormatId::Title);
    const DrawOp* key = f.FindText(L"UPDATE API KEY");
    EXPECT_EQ(key->color, (Color{0.0f, 1.0f, 128.0f / 255.0f, 1}));
    EXPECT_EQ(key->format, TextFormatId::Heading);
    EXPECT_EQ(f.FillOf(f.state.updateKeyButtonRect)->color, (Color{0.12f, 0.12f, 0.15f, 1}));
    EXPECT_EQ(f.FindText(L"BACK")->color, (Color{0.5f, 0.5f, 0.6f, 1}));
    const DrawOp* version = f.FindText(L"Version: 0.3.9");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->rect, (RectF{0, 350, 340, 370}));
    EXPECT_EQ(version->color, (Color{0.4f, 0.4f, 0.45f, 1}));

    f.state.hoverBack = f.state.hoverUpdateKey = true;
    f.Build();
    EXPECT_EQ(f.FindText(L"BACK")->color, (Color{1, 1, 1, 1}));
    EXPECT_EQ(f.FillOf(f.state.updateKeyButtonRect)->color, (Color{0.16f, 0.16f, 0.22f, 1}));
}

TEST(SettingsScreen, SpinnerTurnsEightDegreesPerFrameAndHidesTheResult) {
    Frame f;
    f.state.showSettings = true;
    f.state.verifying = true;
    f.state.settingsMessage.Set("Verified!");
    for (int frame = 1; frame <= 3; ++frame) {
        f.Build();
        EXPECT_EQ(f.state.spinnerAngle, 8.0f * frame);
        std::vector<float> angles;
        for (std::size_t i = 0; i < f.ops.size(); ++i) {
            if (f.ops[i].kind == DrawOpKind::Rotate && f.ops[i].center.y == 240) {
                angles.push_back(f.ops[i].angle);
                EXPECT_EQ(f.ops[i].center.x, 170);
                EXPECT_EQ(f.ops[i + 1].rect, (RectF{160, 228, 180, 230}));
                EXPECT_EQ(f.ops[i + 1].color, (Color{0.0f, 0.7f, 1.0f, 1}));
            }
        }
        const float a = 8.0f * frame;
        EXPECT_EQ(angles, (std::vector<float>{a, 45 + a, 90 + a, 135 + a, 180 + a, 225 + a}));
        EXPECT_EQ(f.FindText(L"Verified!"), nullptr);
    }
    f.state.verifying = false;
    f.Build();
    EXPECT_EQ(f.state.spinnerAngle, 24.0f) << "the spinner stands still when not shown";
}

TEST(SettingsScreen, ResultLineInItsPackedColour) {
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
        f.state.settingsMessage.Set(c.text);
        f.state.settingsMessageColor = c.packed;
        f.Build();
        const DrawOp* line = f.FindText(WidenAscii(c.text));
        ASSERT_NE(line, nullptr) << c.text;
        EXPECT_EQ(line->color, c.color) << c.text;
        EXPECT_EQ(line->rect, (RectF{0, 230, 340, 260}));
    }
    Frame empty;
    empty.state.showSettings = true;
    empty.Build();
    EXPECT_EQ(empty.Count(DrawOpKind::Text), 4u) << "title, key button, back, version";
}

const DrawOp* KeyFieldText(const Frame& f) {
    for (std::size_t i = 0; i + 1 < f.ops.size(); ++i)
        if (f.ops[i].kind == DrawOpKind::PushClip) return &f.ops[i + 1];
    return nullptr;
}

TEST(KeyEntryPrompt, FieldClipCaretAndButtons) {
    Frame f;
    f.state.showKeyEntry = true;
    f.state.keyInput = "abc";
    f.Build();
    EXPECT_EQ(f.FindText(L"ENTER API KEY")->rect, (RectF{70, 105, 270, 135}));
    EXPECT_EQ(f.FillOf(f.state.keyFieldRect)->color, (Color{0.08f, 0.08f, 0.1f, 1}));
    const auto push = std::find_if(f.ops.begin(), f.ops.end(),
                                   [](const DrawOp& op) { return op.kind == DrawOpKind::PushClip; });
    ASSERT_NE(push, f.ops.end());
    EXPECT_EQ(push->rect, (RectF{55, 150, 285, 185}));
    EXPECT_EQ(std::prev(push)->kind, DrawOpKind::OutlineRect);
    EXPECT_EQ(std::prev(push)->color, (Color{0.4f, 0.4f, 0.5f, 1}));
    EXPECT_EQ((push + 2)->kind, DrawOpKind::PopClip);
    const DrawOp* text = KeyFieldText(f);
    EXPECT_EQ(text->text, L"abc|");
    EXPECT_EQ(text->format, TextFormatId::Button);
    EXPECT_EQ(text->align, TextAlign::Leading);
    EXPECT_EQ(text->rect, (RectF{55, 150, 285, 185}));
    EXPECT_EQ(f.FindText(L"SAVE & VERIFY")->rect, (RectF{60, 200, 280, 240}));
    EXPECT_EQ(f.FindText(L"SAVE & VERIFY")->align, TextAlign::Center);
    EXPECT_EQ(f.FindText(L"CANCEL")->rect, (RectF{120, 260, 220, 285}));
}

TEST(KeyEntryPrompt, CaretShownTwentyFramesHiddenTwenty) {
    Frame f;
    f.state.showKeyEntry = true;
    f.state.keyInput = "k";
    std::string pattern;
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
    f.state.keyInput = std::string(100000, 'a') + "THE-END";
    f.Build();
    const DrawOp* text = KeyFieldText(f);
    EXPECT_EQ(text->align, TextAlign::Trailing);
    EXPECT_LE(text->text.size(), 100u);
    EXPECT_EQ(text->text.substr(text->text.size() - 8), L"THE-END|");
}

TEST(Colors, UnpackBgr) {
    EXPECT_EQ(UnpackColor(0x000000FF), (Color{1, 0, 0, 1}));
    EXPECT_EQ(UnpackColor(0x00FF0000), (Color{0, 0, 1, 1}));
}

}  // namespace

namespace {

// The verification thread replaces the result line, the offered version and the flags while the
// UI thread builds frames: every frame must show one whole value.
TEST(Concurrency, FramesSeeWholeValuesWhileTheVerificationWrites) {
    Frame f;
    f.state.showSettings = true;
    const std::string a = "Verified!";
    const std::string b = "Error: Server Connection Failed";
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            f.state.settingsMessage.Set(i % 2 ? a : b);
            f.state.settingsMessageColor = i % 2 ? 0x0080FF00u : 0x003C3CFFu;
            f.state.latestVersion.Set(i % 2 ? "0.4.0" : "0.10.12");
            f.state.showUpdatePrompt = (i % 3) == 0;
            f.state.verifying = (i % 5) == 0;
        }
    });
    for (int frame = 0; frame < 2000; ++frame) {
        f.Build();
        for (const DrawOp& op : f.ops) {
            if (op.kind != DrawOpKind::Text || op.rect.top != 230) continue;
            EXPECT_TRUE(op.text == WidenAscii(a) || op.text == WidenAscii(b));
        }
        for (const DrawOp& op : f.ops) {
            if (op.kind == DrawOpKind::Text && op.rect.top == 150) {
                EXPECT_TRUE(op.text == L"Version 0.4.0 is ready." || op.text == L"Version 0.10.12 is ready.");
            }
        }
    }
    stop = true;
    writer.join();
}

}  // namespace
