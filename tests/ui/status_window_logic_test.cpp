// Layout, hit zones, hover tracking, click routing, key typing and pasting of the status window.
#include "ui/status_window_logic.h"

#include <gtest/gtest.h>

#include "ui/status_window_layout.h"

#include <string>
#include <vector>

namespace {

// Holds a default-constructed state. Unlike the screen tests' Frame, it does not call
// InitializeStatusWindowState, so these tests start from the members' own defaults.
struct Fixture {
    StatusWindowState state;
};

// Integer centre, rounded down: the close icon {305,10,330,35} gives 317,22, the point the DPI
// test reuses.
Point Centre(const Rect& r) { return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Field-wise equality for Rect, used through EXPECT_TRUE with the coordinates streamed into the
// failure message.
bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Hit boxes at kStatusWindowWidth. Changing the width or any layout box means updating these
// numbers and the points other tests take from them.
TEST(StatusWindowLayout, RectanglesAtTheWindowWidth) {
    struct Case {
        const char* name;
        Rect actual;
        Rect expected;
    } cases[] = {
        {"settingsIcon", HitBox(layout::kSettingsIcon), {245, 10, 270, 35}},
        {"closeIcon", HitBox(layout::kCloseIcon), {305, 10, 330, 35}},
        {"minimizeIcon", HitBox(layout::kMinimizeIcon), {275, 10, 300, 35}},
        {"updateKey", HitBox(layout::kUpdateKeyButton), {70, 160, 270, 205}},
        {"back", HitBox(layout::kBackButton), {110, 310, 230, 345}},
        {"exitApp", HitBox(layout::kExitAppButton), {60, 145, 280, 185}},
        {"toTray", HitBox(layout::kToTrayButton), {60, 195, 280, 235}},
        {"cancelLink", HitBox(layout::kCancelLink), {120, 260, 220, 285}},
        {"download", HitBox(layout::kDownloadButton), {60, 205, 280, 245}},
        {"keyField", HitBox(layout::kKeyField), {50, 150, 290, 185}},
        {"save", HitBox(layout::kSaveButton), {60, 200, 280, 240}},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.actual == c.expected) << c.name;
}

TEST(StatusWindowLayout, OddWidthUsesIntegerHalf) {
    // Centre-anchored: 341 / 2 truncates to 170, so the key field keeps left 50.
    EXPECT_EQ(Place(layout::kKeyField, 341).left, 50);   // cx = 170
    // Right-anchored offsets count from the width itself: 341 - 35 = 306.
    EXPECT_EQ(Place(layout::kCloseIcon, 341).left, 306);  // from the width itself
}

// Each LayoutBox is anchor, left, top, right, bottom, and top and bottom pass through unchanged.
// Left uses the numbers as they are. Centre adds them to width / 2 (340 and 341 both give 170, so
// 160..180). Right adds them to the width (340 - 35 = 305). Stretch adds left to 0 and right to
// the width (510 - 20 = 490).
TEST(StatusWindowLayout, PlaceFollowsEachAnchor) {
    struct Case {
        LayoutBox box;
        int width;
        Rect expected;
    } cases[] = {
        {{Across::Left, 5, 1, 50, 2}, 340, {5, 1, 50, 2}},
        {{Across::Centre, -10, 1, 10, 2}, 340, {160, 1, 180, 2}},
        {{Across::Centre, -10, 1, 10, 2}, 341, {160, 1, 180, 2}},
        {{Across::Right, -35, 1, -10, 2}, 340, {305, 1, 330, 2}},
        {{Across::Stretch, 20, 1, -20, 2}, 340, {20, 1, 320, 2}},
        {{Across::Stretch, 20, 1, -20, 2}, 510, {20, 1, 490, 2}},
    };
    for (const Case& c : cases) {
        const Rect got = Place(c.box, c.width);
        // The anchor is cast to int only for the failure message.
        EXPECT_TRUE(got == c.expected) << static_cast<int>(c.box.across) << " at " << c.width << ": " << got.left
                                       << "," << got.top << "," << got.right << "," << got.bottom;
    }
}

// Rectangles are half-open, so two controls that only share an edge do not overlap.
bool Overlap(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(StatusWindowLayout, ControlsShownTogetherAreInsideTheWindowAndApart) {
    // The controls that one screen shows at once, with the title bar's icons over every screen:
    // an overlap would send a click to the wrong control, a control outside cannot be clicked.
    const std::vector<std::vector<LayoutBox>> screens = {
        {layout::kUpdateKeyButton, layout::kBackButton},
        {layout::kExitAppButton, layout::kToTrayButton, layout::kCancelLink},
        {layout::kDownloadButton, layout::kCancelLink},
        {layout::kKeyField, layout::kSaveButton, layout::kCancelLink},
    };
    // The lists above are the controls that settings, the exit prompt, the update prompt and key
    // entry each show together. These three icons are appended to every list.
    const std::vector<LayoutBox> icons = {layout::kSettingsIcon, layout::kMinimizeIcon, layout::kCloseIcon};
    const Rect client{0, 0, kStatusWindowWidth, kStatusWindowHeight};
    for (std::size_t n = 0; n < screens.size(); ++n) {
        std::vector<LayoutBox> shown = screens[n];
        shown.insert(shown.end(), icons.begin(), icons.end());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const Rect a = Place(shown[i], kStatusWindowWidth);
            // Each control must lie in the client area and have positive width and height.
            EXPECT_TRUE(a.left >= client.left && a.right <= client.right && a.top >= client.top &&
                        a.bottom <= client.bottom && a.left < a.right && a.top < a.bottom)
                << "screen " << n << " control " << i;
            // Each pair is compared once, j running past i.
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
                EXPECT_FALSE(Overlap(a, Place(shown[j], kStatusWindowWidth)))
                    << "screen " << n << " controls " << i << " and " << j;
            }
        }
    }
    // The icons take clicks: the drag strip stops left of them.
    for (const LayoutBox& icon : icons) {
        const Rect r = Place(icon, kStatusWindowWidth);
        // Top-left, centre and the last pixel inside (right - 1, bottom - 1) of each icon must not
        // fall in the drag strip.
        for (Point p : {Point{r.left, r.top}, Centre(r), Point{r.right - 1, r.bottom - 1}}) {
            EXPECT_EQ(HitZoneAt(p), HitZone::Client) << p.x << "," << p.y;
        }
    }
}

TEST(StatusWindowDpi, SizesScaleAndRoundLikeMulDiv) {
    // Scaling rounds halves away from zero. At 144 DPI, 25 becomes 37.5 and gives 38, and -35
    // becomes -52.5 and gives -53. At 120 DPI, 340 is exactly 425. A DPI of 0 or below leaves the
    // size unscaled.
    struct Case {
        int layout, dpi, pixels;
    } cases[] = {
        {340, 96, 340}, {380, 96, 380}, {340, 144, 510}, {380, 144, 570}, {340, 120, 425},
        {340, 192, 680}, {25, 144, 38}, {-35, 144, -53}, {340, 0, 340}, {340, -5, 340},
    };
    for (const Case& c : cases) EXPECT_EQ(ScaleForDpi(c.layout, c.dpi), c.pixels) << c.layout << " at " << c.dpi;
}

TEST(StatusWindowDpi, EveryPixelOfAScaledControlHitsTheControl) {
    // What a click at a scaled point reaches: each pixel that a control's scaled rectangle covers
    // entirely must map back into the same control, at the common DPIs of 100 % to 200 %.
    const Rect controls[] = {HitBox(layout::kSettingsIcon), HitBox(layout::kCloseIcon),       HitBox(layout::kMinimizeIcon), HitBox(layout::kUpdateKeyButton),
                             HitBox(layout::kBackButton),   HitBox(layout::kExitAppButton),   HitBox(layout::kToTrayButton), HitBox(layout::kCancelLink),
                             HitBox(layout::kDownloadButton), HitBox(layout::kKeyField),      HitBox(layout::kSaveButton)};
    for (int dpi : {96, 120, 144, 168, 192}) {
        for (const Rect& r : controls) {
            // Pixels from the first whole one to the last whole one.
            const int left = (r.left * dpi + 95) / 96, right = r.right * dpi / 96;
            const int top = (r.top * dpi + 95) / 96, bottom = r.bottom * dpi / 96;
            // Each control covers at least one whole pixel at every DPI tried.
            ASSERT_GT(right - left, 0);
            for (int y = top; y < bottom; ++y) {
                for (int x = left; x < right; ++x) {
                    // Each covered pixel, mapped back to layout units, must land inside the same
                    // control.
                    const Point p = PixelsToLayout(Point{x, y}, dpi);
                    ASSERT_TRUE(PtInRect(r, p)) << "pixel " << x << "," << y << " at " << dpi << " DPI";
                }
            }
        }
        // The drag strip and the close icon at this DPI.
        EXPECT_EQ(HitZoneAt(PixelsToLayout(Point{ScaleForDpi(100, dpi), ScaleForDpi(20, dpi)}, dpi)), HitZone::Caption);
        // 317,22 is the close icon's centre. Scaled to pixels and mapped back, it must still be a
        // client point, not the drag strip.
        EXPECT_EQ(HitZoneAt(PixelsToLayout(Point{ScaleForDpi(317, dpi), ScaleForDpi(22, dpi)}, dpi)), HitZone::Client);
    }
    // Left of and above the client area the centres round down too (-0.33 and -1.0 units).
    EXPECT_EQ(PixelsToLayout(Point{-1, -2}, 144).x, -1);
    EXPECT_EQ(PixelsToLayout(Point{-1, -2}, 144).y, -1);
    // Pixel centres are mapped, then floored: pixel -3 has centre -2.5, and × 96/144 that is
    // -1.67, floored to -2.
    EXPECT_EQ(PixelsToLayout(Point{-3, 0}, 144).x, -2);
}

TEST(StatusWindowLayout, PtInRectIncludesLeftTopExcludesRightBottom) {
    // Left and top edges count as inside, right and bottom edges as outside.
    const Rect r{10, 20, 30, 40};
    EXPECT_TRUE(PtInRect(r, {10, 20}));
    EXPECT_TRUE(PtInRect(r, {29, 39}));
    EXPECT_FALSE(PtInRect(r, {30, 20}));
    EXPECT_FALSE(PtInRect(r, {10, 40}));
    EXPECT_FALSE(PtInRect(r, {9, 25}));
}

TEST(StatusWindowHitZones, DragStripLeftOfTheIcons) {
    // The drag strip covers x below 240 and y below 45: 239,44 drags, while 240,0 and 239,45 do
    // not. Points left of and above the window drag too. The settings icon starts at 245, five
    // units past the strip.
    struct Case {
        Point p;
        HitZone zone;
    } cases[] = {
        {{0, 0}, HitZone::Caption},     {{239, 44}, HitZone::Caption}, {{240, 0}, HitZone::Client},
        {{239, 45}, HitZone::Client},   {{100, 200}, HitZone::Client}, {{310, 20}, HitZone::Client},
        {{-5, -5}, HitZone::Caption},
    };
    for (const Case& c : cases) EXPECT_EQ(HitZoneAt(c.p), c.zone) << c.p.x << "," << c.p.y;
}

TEST(StatusWindowHover, IconsAlwaysSettingsButtonsOnlyOnSettings) {
    Fixture f;
    StatusWindowState& s = f.state;
    // Each call recomputes the icon flags from the point, so moving from close to minimise clears
    // hoverClose.
    UpdateHover(s, Centre(HitBox(layout::kCloseIcon)));
    EXPECT_TRUE(s.hoverClose);
    EXPECT_FALSE(s.hoverMinimize);
    UpdateHover(s, Centre(HitBox(layout::kMinimizeIcon)));
    EXPECT_FALSE(s.hoverClose);
    EXPECT_TRUE(s.hoverMinimize);
    UpdateHover(s, Centre(HitBox(layout::kSettingsIcon)));
    EXPECT_TRUE(s.hoverSettingsIcon);

    // With settings closed, the back button's zone sets no flag.
    UpdateHover(s, Centre(HitBox(layout::kBackButton)));
    EXPECT_FALSE(s.hoverBack) << "main screen has no back button";
    s.showSettings = true;
    UpdateHover(s, Centre(HitBox(layout::kBackButton)));
    EXPECT_TRUE(s.hoverBack);
    UpdateHover(s, Centre(HitBox(layout::kUpdateKeyButton)));
    // Moving onto the other settings button clears the previous button's flag.
    EXPECT_FALSE(s.hoverBack);
    EXPECT_TRUE(s.hoverUpdateKey);
}

TEST(StatusWindowHover, PromptFlagsFollowOnlyTheShownPrompts) {
    Fixture f;
    StatusWindowState& s = f.state;
    s.showExitPrompt = true;
    UpdateHover(s, Centre(HitBox(layout::kExitAppButton)));
    EXPECT_TRUE(s.hoverExitApp);
    UpdateHover(s, Centre(HitBox(layout::kCancelLink)));
    // A shown prompt's flags are recomputed on every move, so only the control under the point
    // stays set.
    EXPECT_FALSE(s.hoverExitApp);
    EXPECT_TRUE(s.hoverCancel);

    // Closing the prompt and moving elsewhere leaves its flags as they were.
    s.showExitPrompt = false;
    // 5,370 is the point these tests use as lying away from the controls. With no prompt shown,
    // the exit prompt's cancel flag is left untouched.
    UpdateHover(s, Point{5, 370});
    EXPECT_TRUE(s.hoverCancel);

    s.showUpdatePrompt = true;
    UpdateHover(s, Centre(HitBox(layout::kDownloadButton)));
    EXPECT_TRUE(s.hoverDownload);
    // The update prompt shares the cancel link, so hovering its download button clears
    // hoverCancel.
    EXPECT_FALSE(s.hoverCancel);
    s.showUpdatePrompt = false;

    s.showKeyEntry = true;
    UpdateHover(s, Centre(HitBox(layout::kSaveButton)));
    EXPECT_TRUE(s.hoverSave);
    // Key entry shares the cancel link too, so its flag follows this prompt now.
    UpdateHover(s, Centre(HitBox(layout::kCancelLink)));
    EXPECT_FALSE(s.hoverSave);
    EXPECT_TRUE(s.hoverCancel);
    EXPECT_TRUE(s.hoverDownload) << "update prompt not shown: its flag keeps its value";
}

// One click on a fresh state with the given flags, at the centre of a named rectangle.
struct ClickCase {
    const char* name;
    // Flags before the click; mandatory is copied to updateMandatory.
    bool settings, exitPrompt, updatePrompt, keyEntry, mandatory;
    // The key before the click. An empty key makes SAVE do nothing.
    std::string keyInput;
    // The click lands at the centre of this box's hit box.
    const LayoutBox* target;
    // The action RouteClick must return.
    ClickAction action;
    // Flags after the click.
    bool settingsAfter, exitAfter, updateAfter, keyEntryAfter;
};

TEST(StatusWindowClicks, RoutingTable) {
    // An open exit prompt takes every click, icons included, ahead of the update prompt, which is
    // ahead of key entry. EXIT APPLICATION returns its action yet leaves the prompt flag set. A
    // mandatory update ignores the cancel link. Saving a non-empty key opens the settings screen
    // even when it was closed.
    const ClickCase cases[] = {
        // Main screen.
        {"gear opens settings", false, false, false, false, false, "", &layout::kSettingsIcon, ClickAction::None, true, false, false, false},
        {"close opens exit prompt", false, false, false, false, false, "", &layout::kCloseIcon, ClickAction::None, false, true, false, false},
        {"minimise hides", false, false, false, false, false, "", &layout::kMinimizeIcon, ClickAction::HideWindow, false, false, false, false},
        {"no back button on main", false, false, false, false, false, "", &layout::kBackButton, ClickAction::None, false, false, false, false},
        // Settings screen.
        {"gear closes settings", true, false, false, false, false, "", &layout::kSettingsIcon, ClickAction::None, false, false, false, false},
        {"back", true, false, false, false, false, "", &layout::kBackButton, ClickAction::None, false, false, false, false},
        {"update key opens prompt", true, false, false, false, false, "old", &layout::kUpdateKeyButton, ClickAction::None, true, false, false, true},
        {"close over settings", true, false, false, false, false, "", &layout::kCloseIcon, ClickAction::None, true, true, false, false},
        {"minimise over settings", true, false, false, false, false, "", &layout::kMinimizeIcon, ClickAction::HideWindow, true, false, false, false},
        // Exit prompt: consumes every click, icons included.
        {"exit application", false, true, false, false, false, "", &layout::kExitAppButton, ClickAction::ExitApplication, false, true, false, false},
        {"minimize to tray", true, true, false, false, false, "", &layout::kToTrayButton, ClickAction::HideWindow, true, false, false, false},
        {"exit cancel", false, true, false, false, false, "", &layout::kCancelLink, ClickAction::None, false, false, false, false},
        {"exit prompt eats gear", false, true, false, false, false, "", &layout::kSettingsIcon, ClickAction::None, false, true, false, false},
        {"exit prompt eats close", false, true, false, false, false, "", &layout::kCloseIcon, ClickAction::None, false, true, false, false},
        {"exit prompt eats minimise", false, true, false, false, false, "", &layout::kMinimizeIcon, ClickAction::None, false, true, false, false},
        {"exit cancel wins over later", false, true, true, false, false, "", &layout::kCancelLink, ClickAction::None, false, false, true, false},
        // Update prompt.
        {"download", false, false, true, false, false, "", &layout::kDownloadButton, ClickAction::OpenDownloadPage, false, false, true, false},
        {"later", false, false, true, false, false, "", &layout::kCancelLink, ClickAction::None, false, false, false, false},
        {"later when mandatory", false, false, true, false, true, "", &layout::kCancelLink, ClickAction::None, false, false, true, false},
        {"update prompt eats close", false, false, true, false, true, "", &layout::kCloseIcon, ClickAction::None, false, false, true, false},
        {"mandatory update wins over key cancel", false, false, true, true, true, "k", &layout::kCancelLink, ClickAction::None, false, false, true, true},
        // Key entry prompt.
        {"save with key", false, false, false, true, false, "abc", &layout::kSaveButton, ClickAction::SaveKey, true, false, false, false},
        {"save with empty key", false, false, false, true, false, "", &layout::kSaveButton, ClickAction::None, false, false, false, true},
        {"key cancel", true, false, false, true, false, "abc", &layout::kCancelLink, ClickAction::None, true, false, false, false},
        {"key prompt eats close", false, false, false, true, false, "", &layout::kCloseIcon, ClickAction::None, false, false, false, true},
        {"key prompt eats minimise", false, false, false, true, false, "", &layout::kMinimizeIcon, ClickAction::None, false, false, false, true},
        {"key prompt eats gear", false, false, false, true, false, "", &layout::kSettingsIcon, ClickAction::None, false, false, false, true},
    };
    for (const ClickCase& c : cases) {
        Fixture f;
        StatusWindowState& s = f.state;
        s.showSettings = c.settings;
        s.showExitPrompt = c.exitPrompt;
        s.showUpdatePrompt = c.updatePrompt;
        s.showKeyEntry = c.keyEntry;
        s.updateMandatory = c.mandatory;
        s.keyInput = c.keyInput;
        // A result line is set, though this table checks only the action and the four flags.
        s.settingsMessage = "Verified!";
        const ClickAction action = RouteClick(s, Centre(HitBox(*c.target)));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(action, c.action);
        EXPECT_EQ(s.showSettings, c.settingsAfter);
        EXPECT_EQ(s.showExitPrompt, c.exitAfter);
        EXPECT_EQ(s.showUpdatePrompt, c.updateAfter);
        EXPECT_EQ(s.showKeyEntry, c.keyEntryAfter);
    }
}

TEST(StatusWindowClicks, UpdateKeyEmptiesFieldAndResultLineCancelKeepsText) {
    Fixture f;
    StatusWindowState& s = f.state;
    s.showSettings = true;
    s.keyInput = "old-key";
    s.settingsMessage = "Error: API Key is Invalid";
    // UPDATE API KEY opens key entry with an empty field and clears the result line.
    EXPECT_EQ(RouteClick(s, Centre(HitBox(layout::kUpdateKeyButton))), ClickAction::None);
    EXPECT_EQ(s.keyInput, "");
    EXPECT_EQ(s.settingsMessage, "");

    s.keyInput = "typed";
    // The cancel link of the key prompt now open. It returns to settings and keeps the typed text.
    RouteClick(s, Centre(HitBox(layout::kCancelLink)));
    EXPECT_FALSE(s.showKeyEntry);
    EXPECT_TRUE(s.showSettings) << "cancel returns to the settings screen";
    EXPECT_EQ(s.keyInput, "typed");
}

TEST(StatusWindowClicks, ScreenClickReportsConsumption) {
    Fixture f;
    StatusWindowState& s = f.state;
    // A click on the main screen's close icon is not consumed. The gear click is, and it opens the
    // settings screen that the next call runs on.
    EXPECT_FALSE(HandleScreenClick(s, Centre(HitBox(layout::kCloseIcon))).consumed);
    EXPECT_TRUE(HandleScreenClick(s, Centre(HitBox(layout::kSettingsIcon))).consumed);
    // Settings screen: elsewhere is not consumed, so the icons can act.
    EXPECT_FALSE(HandleScreenClick(s, Point{5, 370}).consumed);
    s.showKeyEntry = true;
    // With the key prompt open, every click is consumed, even one away from its controls.
    EXPECT_TRUE(HandleScreenClick(s, Point{5, 370}).consumed);
}

TEST(StatusWindowClicks, DownloadCanBeClickedRepeatedly) {
    Fixture f;
    StatusWindowState& s = f.state;
    s.showUpdatePrompt = true;
    // Each click returns OpenDownloadPage, and the prompt stays open after all three.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RouteClick(s, Centre(HitBox(layout::kDownloadButton))), ClickAction::OpenDownloadPage);
    EXPECT_TRUE(s.showUpdatePrompt);
}

TEST(KeyEntryTyping, PrintableAsciiUpToTheLimitAndBackspace) {
    Fixture f;
    StatusWindowState& s = f.state;
    TypeKeyCharacter(s, 'a');
    EXPECT_EQ(s.keyInput, "") << "typing is ignored while the prompt is closed";

    s.showKeyEntry = true;
    // Code 8 is backspace. On an empty field it does nothing.
    TypeKeyCharacter(s, 8);
    EXPECT_EQ(s.keyInput, "") << "backspace on an empty field";
    // 0x20 and 0x7E are the two ends of the accepted printable range.
    for (unsigned code : {0x20u, 0x41u, 0x7Eu}) TypeKeyCharacter(s, code);
    EXPECT_EQ(s.keyInput, " A~");
    // All refused: carriage return, tab, escape, Ctrl+V's 0x16, delete 0x7F, 0xE9, a code above
    // 0xFFFF, and 0x1F just below space.
    for (unsigned code : {0x0Du, 0x09u, 0x1Bu, 0x16u, 0x7Fu, 0xE9u, 0x1F600u, 0x1Fu}) TypeKeyCharacter(s, code);
    EXPECT_EQ(s.keyInput, " A~") << "control characters, Enter, Ctrl+V and non-ASCII are ignored";
    TypeKeyCharacter(s, 8);
    EXPECT_EQ(s.keyInput, " A");

    // Typing stops at 64 characters: 63 + 1 is accepted, the next is refused, and the last
    // accepted character stays.
    s.keyInput = std::string(63, 'k');
    TypeKeyCharacter(s, 'x');
    EXPECT_EQ(s.keyInput.size(), 64u);
    TypeKeyCharacter(s, 'y');
    EXPECT_EQ(s.keyInput.size(), 64u) << "the 65th character is refused";
    EXPECT_EQ(s.keyInput.back(), 'x');
}

TEST(KeyEntryPaste, PrintableBytesOnlyNoLimitStopsAtZeroOrEnd) {
    Fixture f;
    StatusWindowState& s = f.state;
    s.showKeyEntry = true;
    // 50 'a', CR LF, then 50 'b'. The length passed includes the terminator.
    std::string pasted = std::string(50, 'a') + "\r\n" + std::string(50, 'b');
    PasteIntoKey(s, pasted.c_str(), pasted.size() + 1);
    // CR and LF are dropped, and all 100 kept characters pass the 64-character typing limit.
    EXPECT_EQ(s.keyInput, std::string(50, 'a') + std::string(50, 'b'));
    TypeKeyCharacter(s, 'c');
    EXPECT_EQ(s.keyInput.size(), 100u) << "typing refused above the limit";
    // 37 backspaces take 100 down to 63, so one typed character is accepted again, reaching 64.
    for (int i = 0; i < 37; ++i) TypeKeyCharacter(s, 8);
    TypeKeyCharacter(s, 'c');
    EXPECT_EQ(s.keyInput.size(), 64u) << "typing resumes below the limit";

    s.keyInput.clear();
    // Tab and 0x80 are dropped, the NUL ends the paste, and the 'z' after it is never taken.
    const char bytes[] = {'k', '\t', '\x80', 'e', '\0', 'z'};
    PasteIntoKey(s, bytes, sizeof bytes);
    EXPECT_EQ(s.keyInput, "ke") << "stops at the terminator";

    s.keyInput.clear();
    const char unterminated[] = {'x', 'y', 'z'};
    // Only the first two of three unterminated bytes are passed.
    PasteIntoKey(s, unterminated, 2);
    EXPECT_EQ(s.keyInput, "xy") << "never reads past the given bytes";

    // A null pointer, and a paste while the prompt is closed, both leave the key unchanged.
    PasteIntoKey(s, nullptr, 10);
    EXPECT_EQ(s.keyInput, "xy");
    s.showKeyEntry = false;
    PasteIntoKey(s, "more", 5);
    EXPECT_EQ(s.keyInput, "xy");
}

// The second argument is a buffer size in wide characters, terminator included: 256 keeps at most
// 255, and 0 keeps none. Bad input becomes U+FFFD: a stray byte, a sequence cut off at the end,
// and each byte of an overlong form.
TEST(TextConversion, Utf8ToWide) {
    EXPECT_EQ(Utf8ToWide("Spa-Francorchamps", 256), L"Spa-Francorchamps");
    EXPECT_EQ(Utf8ToWide("N\xC3\xBCrburgring", 256), L"N\u00FCrburgring");
    EXPECT_EQ(Utf8ToWide("\xE2\x82\xAC", 256), L"\u20AC");
    EXPECT_EQ(Utf8ToWide("a\xFF" "b", 256), L"a\uFFFD" L"b") << "invalid byte";
    EXPECT_EQ(Utf8ToWide("a\xE2\x82", 256), L"a\uFFFD") << "cut sequence";
    EXPECT_EQ(Utf8ToWide("\xC0\xAF", 256), L"\uFFFD\uFFFD") << "overlong form";
    EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5), 256), L"ab") << "up to the terminator";
    EXPECT_EQ(Utf8ToWide(std::string(300, 'x'), 256), std::wstring(255, L'x')) << "fits the buffer";
    EXPECT_EQ(Utf8ToWide("abc", 0), L"");
    // A four-byte UTF-8 sequence gives two units where wchar_t is 2 bytes and one where it is 4.
    const std::wstring emoji = Utf8ToWide("\xF0\x9F\x8F\x81", 256);
    EXPECT_EQ(emoji.size(), sizeof(wchar_t) == 2 ? 2u : 1u);
    EXPECT_EQ(WidenAscii("0.3.9"), L"0.3.9");
}

TEST(FontChoice, WantedThenStandInsThenAnything) {
    const std::vector<std::wstring> windows = {L"Arial", L"Segoe UI", L"Consolas"};
    EXPECT_EQ(ChooseFontFamily(L"Segoe UI", windows), L"Segoe UI");
    EXPECT_EQ(ChooseFontFamily(L"segoe ui", windows), L"segoe ui");
    const std::vector<std::wstring> linux = {L"Noto Serif", L"DejaVu Sans Mono", L"DejaVu Sans"};
    EXPECT_EQ(ChooseFontFamily(L"Segoe UI", linux), L"DejaVu Sans");
    EXPECT_EQ(ChooseFontFamily(L"Consolas", linux), L"DejaVu Sans Mono");
    EXPECT_EQ(ChooseFontFamily(L"Segoe UI", {L"Some Font"}), L"Some Font");
    EXPECT_EQ(ChooseFontFamily(L"Segoe UI", {}), L"");
}

}  // namespace

namespace {

// A finished status with sequence 1. The message is KeyRejected when key entry is required and
// Verified otherwise. A second outcome applied to the same state needs a different sequence.
VerificationStatus Ended(bool keyEntryRequired, bool updateAvailable, bool updateMandatory) {
    VerificationStatus s;
    s.sequence = 1;
    s.finished = true;
    s.keyEntryRequired = keyEntryRequired;
    s.updateAvailable = updateAvailable;
    s.updateMandatory = updateMandatory;
    s.message = keyEntryRequired ? KeyCheckMessage::KeyRejected : KeyCheckMessage::Verified;
    return s;
}

}  // namespace

// The end of a verification closes both prompts and opens the one it needs.
TEST(VerificationOutcome, TheWindowChoosesThePrompt) {
    // The update prompt opens when an update is available, unless the key failed and the update is
    // optional. Key entry opens when the key failed, unless the update is mandatory. Prompts open
    // beforehand are closed, as the first case shows with key entry.
    struct Case {
        const char* name;
        bool keyEntryRequired, updateAvailable, updateMandatory;
        bool updateBefore, keyBefore;
        bool updateAfter, keyAfter;
    } cases[] = {
        {"verified, nothing new", false, false, false, false, true, false, false},
        {"verified, optional update", false, true, false, false, false, true, false},
        {"verified, mandatory update", false, true, true, false, false, true, false},
        {"failed", true, false, false, true, false, false, true},
        {"failed, optional update: the key first", true, true, false, false, false, false, true},
        {"failed, mandatory update wins", true, true, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.state.showUpdatePrompt = c.updateBefore;
        f.state.showKeyEntry = c.keyBefore;
        // Each Fixture is fresh, so sequence 1 is new and the status is taken in.
        EXPECT_TRUE(ApplyVerificationStatus(f.state, Ended(c.keyEntryRequired, c.updateAvailable, c.updateMandatory)));
        EXPECT_EQ(f.state.showUpdatePrompt, c.updateAfter);
        EXPECT_EQ(f.state.showKeyEntry, c.keyAfter);
        // updateMandatory is copied from the status whichever prompt opens.
        EXPECT_EQ(f.state.updateMandatory, c.updateMandatory);
    }
}

// A publication is taken in once, whole: the message and its colour arrive together, and what the
// user does afterwards (emptying the message, closing a prompt) stays until the next one.
TEST(VerificationOutcome, EachPublicationIsTakenInOnceAndWhole) {
    Fixture f;
    VerificationStatus s = Ended(true, false, false);
    // A rejected key sets the error text and its packed colour, red byte 0xFF, in the same call.
    ASSERT_TRUE(ApplyVerificationStatus(f.state, s));
    EXPECT_EQ(f.state.settingsMessage, "Error: API Key is Invalid");
    EXPECT_EQ(f.state.settingsMessageColor, 0x003C3CFFu);
    EXPECT_TRUE(f.state.showKeyEntry);

    f.state.showKeyEntry = false;          // CANCEL
    f.state.settingsMessage = "";       // UPDATE API KEY empties the line
    // The same sequence again returns false and changes nothing: the closed prompt and the emptied
    // line stay.
    EXPECT_FALSE(ApplyVerificationStatus(f.state, s));
    EXPECT_FALSE(f.state.showKeyEntry);
    EXPECT_EQ(f.state.settingsMessage, "");

    // A status that has only started: sequence 2, verifying, not finished.
    VerificationStatus running;
    running.sequence = 2;
    running.verifying = true;
    ASSERT_TRUE(ApplyVerificationStatus(f.state, running));
    EXPECT_TRUE(f.state.verifying);
    EXPECT_FALSE(f.state.showKeyEntry) << "a start opens no prompt";

    // Sequence 3 ends the verification: verifying clears, and the success text and its colour
    // arrive together.
    VerificationStatus verified = Ended(false, false, false);
    verified.sequence = 3;
    ASSERT_TRUE(ApplyVerificationStatus(f.state, verified));
    EXPECT_FALSE(f.state.verifying);
    EXPECT_EQ(f.state.settingsMessage, "Verified!");
    EXPECT_EQ(f.state.settingsMessageColor, 0x0080FF00u);
}
