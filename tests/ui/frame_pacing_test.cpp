// Which timer ticks of the status window present a frame: the window builds its frame every tick
// and presents it only when it differs from the one on the screen or the screen lost it.
#include "ui/frame_pacing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui/screens.h"
#include "ui/status_window_logic.h"

namespace {

MainScreenView SessionView() {
    MainScreenView view;
    view.headline = "Circuit de Spa-Francorchamps";
    view.lapTime = "2:17.342";
    view.lapCount = "Lap: 7";
    view.serviceState = kServiceOnline;
    view.statusLine = L"Online";
    return view;
}

// The window's tick as status_window_win32.cpp runs it, with the platform's paint folded in.
struct Window {
    Window() { InitializeStatusWindowState(state); }

    // Runs `ticks` ticks; `before` may change the state or the view before each one. Returns the
    // ticks that presented, as a string of '#' (presented) and '.' (not).
    std::string Run(int ticks, const std::function<void(int)>& before = nullptr) {
        std::string pattern;
        for (int tick = 0; tick < ticks; ++tick) {
            if (before) before(tick);
            AdvanceAnimation(state);
            BuildFrame(state, view, kStatusWindowWidth, kStatusWindowHeight, frame);
            const bool present = FrameNeedsPresent(pacer, frame);
            if (present) MarkPresented(pacer, frame);
            pattern += present ? '#' : '.';
        }
        return pattern;
    }

    StatusWindowState state;
    MainScreenView view = SessionView();
    FramePacer pacer;
    DrawList frame;
};

TEST(FramePacing, UnchangedMainScreenPresentsOnce) {
    Window w;
    const std::string pattern = w.Run(600);
    EXPECT_EQ(pattern, "#" + std::string(599, '.'));
    EXPECT_EQ(w.pacer.framesPresented, 1u);
}

TEST(FramePacing, EachChangeOfAShownValueIsPresentedOnce) {
    // One value of the main screen changes at tick 10; the tick presents, the next ones do not.
    struct Case {
        const char* what;
        std::function<void(MainScreenView&)> change;
    } cases[] = {
        {"headline", [](MainScreenView& v) { v.headline = "Monza"; }},
        {"best lap", [](MainScreenView& v) { v.lapTime = "2:16.901"; }},
        {"lap count", [](MainScreenView& v) { v.lapCount = "Lap: 8"; }},
        {"dot", [](MainScreenView& v) { v.serviceState = kServiceOffline; }},
        {"status line", [](MainScreenView& v) { v.statusLine = L"Offline"; }},
    };
    for (const Case& c : cases) {
        Window w;
        const std::string pattern = w.Run(30, [&](int tick) {
            if (tick == 10) c.change(w.view);
        });
        EXPECT_EQ(pattern, "#" + std::string(9, '.') + "#" + std::string(19, '.')) << c.what;
    }
}

TEST(FramePacing, HoverAndScreenChangesArePresented) {
    Window w;
    const std::string pattern = w.Run(12, [&](int tick) {
        if (tick == 2) UpdateHover(w.state, Point{317, 22});  // over the close icon
        if (tick == 4) UpdateHover(w.state, Point{5, 100});   // away again
        if (tick == 6) w.state.showExitPrompt = true;
        if (tick == 8) UpdateHover(w.state, Point{170, 165});  // EXIT APPLICATION
        if (tick == 10) w.state.showExitPrompt = false;
    });
    EXPECT_EQ(pattern, "#.#.#.#.#.#.");
}

TEST(FramePacing, CaretBlinksAtItsOwnPaceThroughPresentedFramesOnly) {
    // The caret shows for 20 ticks and hides for 20: the window presents at each edge only.
    Window w;
    w.state.showKeyEntry = true;
    w.state.keyInput = "k";
    const std::string pattern = w.Run(100);
    std::string expected(100, '.');
    for (int tick : {0, 19, 39, 59, 79, 99}) expected[static_cast<std::size_t>(tick)] = '#';
    EXPECT_EQ(pattern, expected);
    EXPECT_EQ(w.state.caretTicks, 100) << "the caret counts every tick, presented or not";
}

TEST(FramePacing, SpinnerPresentsEveryTickAndStopsWithTheVerification) {
    Window w;
    w.state.showSettings = true;
    w.state.verifying = true;
    const std::string pattern = w.Run(20, [&](int tick) {
        if (tick == 15) {
            w.state.verifying = false;
            w.state.settingsMessage = "Verified!";
        }
    });
    EXPECT_EQ(pattern, std::string(16, '#') + std::string(4, '.'));
    EXPECT_EQ(w.state.spinnerAngle, 15 * 8.0f);
}

TEST(FramePacing, OnlyTheShownCaretOrTurningSpinnerNeedTheFastTimer) {
    struct Case {
        const char* what;
        bool settings, verifying, exitPrompt, updatePrompt, keyEntry;
        bool animates;
    } cases[] = {
        {"main screen", false, false, false, false, false, false},
        {"settings, no verification", true, false, false, false, false, false},
        {"settings with the spinner", true, true, false, false, false, true},
        {"verifying behind the main screen", false, true, false, false, false, false},
        {"key entry prompt", false, false, false, false, true, true},
        {"key entry under the exit prompt", false, false, true, false, true, false},
        {"key entry under the update prompt", false, false, false, true, true, false},
        {"spinner under the exit prompt", true, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        Window w;
        w.state.showSettings = c.settings;
        w.state.verifying = c.verifying;
        w.state.showExitPrompt = c.exitPrompt;
        w.state.showUpdatePrompt = c.updatePrompt;
        w.state.showKeyEntry = c.keyEntry;
        EXPECT_EQ(FrameAnimates(w.state), c.animates) << c.what;
        // What FrameAnimates promises: without it, ticks leave the frame as it is.
        const std::string pattern = w.Run(45);
        EXPECT_EQ(pattern.find('#', 1) != std::string::npos, c.animates) << c.what << ": " << pattern;
    }
}

TEST(FramePacing, LostPictureIsPresentedAgainUnchanged) {
    Window w;
    const std::string pattern = w.Run(6, [&](int tick) {
        if (tick == 3) RequestRepaint(w.pacer);  // a lost device, a resize, shown again
    });
    EXPECT_EQ(pattern, "#..#..");
}

TEST(FramePacing, AShownWindowPresentsItsSettleFramesThenOnlyChanges) {
    Window w;
    w.Run(5);
    NoteShown(w.pacer);
    const std::string pattern = w.Run(kShowSettleFrames + 10);
    EXPECT_EQ(pattern, std::string(kShowSettleFrames, '#') + std::string(10, '.'));
}

TEST(FramePacing, EveryMemberOfAnOperationCounts) {
    // A change in any one member of one operation is a different frame.
    const std::function<void(DrawOp&)> changes[] = {
        [](DrawOp& op) { op.kind = DrawOpKind::OutlineRect; },
        [](DrawOp& op) { op.brush = Brush::Green; },
        [](DrawOp& op) { op.color.g = 0.5f; },
        [](DrawOp& op) { op.rect.bottom = 11; },
        [](DrawOp& op) { op.center.x = 3; },
        [](DrawOp& op) { op.from.y = 3; },
        [](DrawOp& op) { op.to.x = 3; },
        [](DrawOp& op) { op.radiusX = 2; },
        [](DrawOp& op) { op.radiusY = 2; },
        [](DrawOp& op) { op.strokeWidth = 2; },
        [](DrawOp& op) { op.angle = 8; },
        [](DrawOp& op) { op.format = TextFormatId::Title; },
        [](DrawOp& op) { op.align = TextAlign::Trailing; },
        [](DrawOp& op) { op.text = L"b"; },
    };
    DrawOp base;
    base.kind = DrawOpKind::Text;
    base.rect = RectF{0, 0, 10, 10};
    base.text = L"a";
    int index = 0;
    for (const auto& change : changes) {
        FramePacer pacer;
        DrawList first{base};
        MarkPresented(pacer, first);
        DrawList same{base};
        EXPECT_FALSE(FrameNeedsPresent(pacer, same)) << index;
        DrawOp changed = base;
        change(changed);
        DrawList next{changed};
        EXPECT_TRUE(FrameNeedsPresent(pacer, next)) << "member " << index;
        DrawList longer{base, base};
        EXPECT_TRUE(FrameNeedsPresent(pacer, longer)) << "an added operation";
        ++index;
    }
}

}  // namespace
