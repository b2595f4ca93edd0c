// One frame of the status window as plain data: the screens append drawing operations here and
// the Direct2D backend (status_window_win32.cpp) executes them in order. Keeping the frame as data
// lets the screens be checked without a GPU.
#pragma once

#include <string>
#include <vector>

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
};

inline bool operator==(const Color& x, const Color& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
};

inline bool operator==(const RectF& x, const RectF& y) {
    return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
}

struct PointF {
    float x = 0, y = 0;
};

inline bool operator==(const PointF& a, const PointF& b) { return a.x == b.x && a.y == b.y; }

// The eight text formats. The first four belong to the main screen, the rest to the screens and
// prompts.
enum class TextFormatId {
    Headline,
    LapCount,
    LapTime,
    StatusLine,
    Title,
    Heading,
    Body,
    Button,
};
constexpr int kTextFormatCount = 8;

enum class TextAlign { Leading, Center, Trailing };

// The five brushes that live as long as the render target. Every other colour gets a brush for
// its one drawing step (Brush::Step).
enum class Brush { Step, Text, Grey, Green, Red, Panel };

enum class DrawOpKind {
    Clear,             // color
    FillRect,          // rect, color
    OutlineRect,       // rect, color, strokeWidth
    FillRoundedRect,   // rect, radiusX/Y, color
    OutlineRoundedRect,// rect, radiusX/Y, color, strokeWidth
    FillEllipse,       // center, radiusX/Y, color
    OutlineEllipse,    // center, radiusX/Y, color, strokeWidth
    Line,              // from, to, color, strokeWidth
    Text,              // text, format, align, rect, color
    Rotate,            // transform = rotation by angle degrees about center
    ResetTransform,    // transform = identity
    PushClip,          // axis-aligned clip of rect
    PopClip,
};

struct DrawOp {
    DrawOpKind kind = DrawOpKind::Clear;
    Brush brush = Brush::Step;
    Color color;
    RectF rect;
    PointF center;  // ellipses, rotations
    PointF from, to;
    float radiusX = 0, radiusY = 0;
    float strokeWidth = 1;
    float angle = 0;  // degrees
    TextFormatId format = TextFormatId::Body;
    // Text alignment applied to the format for this text; paragraph alignment and wrapping are
    // properties of the format itself.
    TextAlign align = TextAlign::Center;
    std::wstring text;
};

// Every member takes part, used or not: the screens build each operation from a fresh DrawOp, so
// members an operation does not use always hold their defaults.
inline bool operator==(const DrawOp& a, const DrawOp& b) {
    return a.kind == b.kind && a.brush == b.brush && a.color == b.color && a.rect == b.rect &&
           a.center == b.center && a.from == b.from && a.to == b.to && a.radiusX == b.radiusX &&
           a.radiusY == b.radiusY && a.strokeWidth == b.strokeWidth && a.angle == b.angle &&
           a.format == b.format && a.align == b.align && a.text == b.text;
}
inline bool operator!=(const DrawOp& a, const DrawOp& b) { return !(a == b); }

using DrawList = std::vector<DrawOp>;
