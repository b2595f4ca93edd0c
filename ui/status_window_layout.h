// Where everything of the status window sits: one table that the screens draw from and the hit
// tests, hover and click routing read. The end-to-end tools read their click and probe points from
// this same file (tools/e2e/kerbstone_screens.py parses the rows below), so keep one row per line
// in the form `constexpr LayoutBox kName{Across::X, left, top, right, bottom};`.
//
// Units are the window's device-independent pixels (the client area is kStatusWindowWidth x
// kStatusWindowHeight of them). Vertical offsets are from the top; horizontal ones depend on how
// the box follows the client width w.
#pragma once

// The window's size in device-independent pixels: its layout's units, which a monitor's DPI
// scales (kDefaultDpi draws them one to one).
constexpr int kStatusWindowWidth = 340;
constexpr int kStatusWindowHeight = 380;
constexpr int kDefaultDpi = 96;

// A layout rectangle in client pixels. Hit tests include left and top and exclude right and
// bottom, as the platform's PtInRect does.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct Point {
    int x = 0;
    int y = 0;
};

inline bool PtInRect(const Rect& rect, Point point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top &&
           point.y < rect.bottom;
}

enum class Across {
    Left,     // left and right from x = 0
    Centre,   // left and right from x = w / 2
    Right,    // left and right from x = w
    Stretch,  // left from x = 0, right from x = w
};

struct LayoutBox {
    Across across;
    int left, top, right, bottom;
};

namespace layout {
// Title bar: the strip left of the icons drags the window.
constexpr LayoutBox kCaptionStrip{Across::Left, 0, 0, 240, 45};
constexpr LayoutBox kSettingsIcon{Across::Right, -95, 10, -70, 35};
constexpr LayoutBox kMinimizeIcon{Across::Right, -65, 10, -40, 35};
constexpr LayoutBox kCloseIcon{Across::Right, -35, 10, -10, 35};

// Main screen.
constexpr LayoutBox kHeadline{Across::Stretch, 20, 40, -20, 75};
constexpr LayoutBox kLapPanel{Across::Stretch, 20, 110, -20, 210};
constexpr LayoutBox kLapCount{Across::Left, 25, 220, 150, 245};
constexpr LayoutBox kStatusDot{Across::Left, 26, 351, 34, 359};
constexpr LayoutBox kStatusLine{Across::Left, 45, 348, 250, 370};

// Settings screen.
constexpr LayoutBox kSettingsTitle{Across::Stretch, 0, 80, 0, 130};
constexpr LayoutBox kUpdateKeyButton{Across::Centre, -100, 160, 100, 205};
constexpr LayoutBox kSpinnerHub{Across::Centre, 0, 240, 0, 240};
constexpr LayoutBox kSpinnerBar{Across::Centre, -10, 228, 10, 230};
constexpr LayoutBox kResultLine{Across::Stretch, 0, 230, 0, 260};
constexpr LayoutBox kBackButton{Across::Centre, -60, 310, 60, 345};
constexpr LayoutBox kVersionLine{Across::Stretch, 0, 350, 0, 370};

// Prompts: a panel with a heading, and the controls of each prompt.
constexpr LayoutBox kPromptPanel{Across::Centre, -140, 85, 140, 310};
constexpr LayoutBox kPromptHeading{Across::Centre, -100, 105, 100, 135};
constexpr LayoutBox kExitAppButton{Across::Centre, -110, 145, 110, 185};
constexpr LayoutBox kToTrayButton{Across::Centre, -110, 195, 110, 235};
constexpr LayoutBox kUpdateText{Across::Centre, -120, 150, 120, 190};
constexpr LayoutBox kDownloadButton{Across::Centre, -110, 205, 110, 245};
constexpr LayoutBox kKeyField{Across::Centre, -120, 150, 120, 185};
constexpr LayoutBox kSaveButton{Across::Centre, -110, 200, 110, 240};
constexpr LayoutBox kCancelLink{Across::Centre, -50, 260, 50, 285};
}  // namespace layout

// The box in client pixels for a client width.
constexpr Rect Place(const LayoutBox& box, int clientWidth) {
    const int leftOrigin = box.across == Across::Centre  ? clientWidth / 2
                           : box.across == Across::Right ? clientWidth
                                                         : 0;
    const int rightOrigin = box.across == Across::Stretch ? clientWidth : leftOrigin;
    return Rect{leftOrigin + box.left, box.top, rightOrigin + box.right, box.bottom};
}

// A control's box in the window's own units, where hit tests and hover happen at any DPI.
constexpr Rect HitBox(const LayoutBox& box) { return Place(box, kStatusWindowWidth); }
