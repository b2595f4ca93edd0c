// The status window's Direct2D and DirectWrite renderer (see status_window_renderer.h).
#include "ui/status_window_renderer.h"

#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>

#include <string>
#include <vector>

#include "ui/screens.h"
#include "ui/status_texts.h"
#include "ui/status_window_logic.h"

// UnpackColor (screens.cpp) reads the settings line's colours (status.h) as COLORREF packs them:
// red in the low byte, then green, then blue.
static_assert(RGB(0x11, 0x22, 0x33) == 0x00332211, "COLORREF packing");
// Ties the three settings line colours in status.h to these exact COLORREF values, so a change to
// either side fails the build instead of drawing the wrong colour.
static_assert(kMessageColorWhite == RGB(255, 255, 255) && kMessageColorSuccess == RGB(0, 255, 128) &&
                  kMessageColorFailure == RGB(255, 60, 60),
              "settings line colours");

namespace {

// Releases a COM pointer and sets it to null, so releasing twice or releasing one never made does
// nothing; DiscardTarget and ReleaseAll rely on this to run on partly made or already dropped
// resources.
template <typename T>
void Release(T*& pointer) {
    if (pointer != nullptr) {
        pointer->Release();
        pointer = nullptr;
    }
}

// Field-for-field copies from the portable draw list's colour, rectangle and point types into
// Direct2D's structures.
D2D1_COLOR_F ToD2D(const Color& c) { return D2D1_COLOR_F{c.r, c.g, c.b, c.a}; }
D2D1_RECT_F ToD2D(const RectF& r) { return D2D1_RECT_F{r.left, r.top, r.right, r.bottom}; }
D2D1_POINT_2F ToD2D(const PointF& p) { return D2D1_POINT_2F{p.x, p.y}; }

// How one text format is made: family is the wanted family, which InstalledFamilyFor may replace;
// centred sets both text and paragraph alignment to centre; noWrap turns word wrapping off.
struct TextFormatSpec {
    const wchar_t* family;
    DWRITE_FONT_WEIGHT weight;
    float size;
    bool centred;
    bool noWrap;
};

// Indexed by TextFormatId.
const TextFormatSpec kTextFormats[kTextFormatCount] = {
    {L"Segoe UI", static_cast<DWRITE_FONT_WEIGHT>(700), 22.0f, false, false},  // headline
    {L"Segoe UI", static_cast<DWRITE_FONT_WEIGHT>(400), 14.0f, false, false},  // lap count
    {L"Consolas", static_cast<DWRITE_FONT_WEIGHT>(700), 64.0f, true, false},   // lap time
    {L"Segoe UI", static_cast<DWRITE_FONT_WEIGHT>(500), 12.0f, false, false},  // status line
    {L"Segoe UI", static_cast<DWRITE_FONT_WEIGHT>(700), 22.0f, true, false},   // title
    {L"Segoe UI", static_cast<DWRITE_FONT_WEIGHT>(500), 15.0f, true, false},   // heading
    {L"Segoe UI", static_cast<DWRITE_FONT_WEIGHT>(400), 13.0f, true, false},   // body
    {L"Segoe UI", static_cast<DWRITE_FONT_WEIGHT>(700), 12.0f, true, true},    // button
};

// The brush colours made with each render target, in the order PersistentBrush indexes them: 0
// Text, 1 Grey, 2 Green, 3 Red, 4 Panel.
const Color kPersistentBrushColors[] = {palette::kText, palette::kGrey, palette::kGreen, palette::kRed,
                                        palette::kPanel};
// The size of brushes[] and the bound of the loops that create, check and release them.
constexpr int kPersistentBrushCount = 5;

// Every drawing resource of the window, kept between frames, with the code that makes and drops
// it. The factories and text formats do not depend on the device and live until ReleaseAll; the
// render target and its brushes do, and go together when Direct2D reports the target lost.
struct Renderer {
    ID2D1Factory* d2dFactory = nullptr;
    IDWriteFactory* dwriteFactory = nullptr;
    // Indexed by TextFormatId; an entry stays null until EnsureTextFormat creates it, and a null
    // entry makes Execute skip that text.
    IDWriteTextFormat* textFormats[kTextFormatCount] = {};
    std::wstring textFormatFamilies[kTextFormatCount];
    std::vector<std::wstring> installedFamilies;  // read once, the first time a family is missing
    // Set at the start of the read, so the system's family list is read at most once, even when
    // some of its families could not be read.
    bool installedFamiliesRead = false;
    // Null before the first frame and after DiscardTarget; EnsureTarget makes it again at the
    // current client size and DPI.
    ID2D1HwndRenderTarget* target = nullptr;
    ID2D1SolidColorBrush* brushes[kPersistentBrushCount] = {};  // in the order of kPersistentBrushColors

    bool EnsureFactories();
    bool EnsureTextFormats();
    // Creates whatever resource is missing: the factories and formats if an earlier attempt
    // failed, the render target and its brushes after a loss. Fails when one cannot be created;
    // the caller then skips the frame and the next tick tries again.
    HRESULT EnsureAll(HWND hwnd, float dpi);
    void DiscardTarget();
    void ReleaseAll();

    std::wstring InstalledFamilyFor(const wchar_t* wanted);

private:
    void ReadInstalledFamilies(IDWriteFontCollection* collection);
    float DigitAdvance(IDWriteTextFormat* format);
    IDWriteTextFormat* NewTextFormat(const std::wstring& family, const TextFormatSpec& spec, float size);
    bool EnsureTextFormat(int i);
    HRESULT EnsureTarget(HWND hwnd, float dpi);
};

// The one renderer for the window, used only from the UI thread; every function below works on
// this instance.
Renderer renderer;

// Collects one name per installed family: the en-us name when there is one, else the name at index
// 0; a family whose name cannot be read is left out. GetString is given length + 1 because it
// writes a terminating zero, which resize then trims off.
void Renderer::ReadInstalledFamilies(IDWriteFontCollection* collection) {
    installedFamiliesRead = true;
    const UINT32 count = collection->GetFontFamilyCount();
    for (UINT32 i = 0; i < count; ++i) {
        IDWriteFontFamily* family = nullptr;
        if (FAILED(collection->GetFontFamily(i, &family)) || family == nullptr) continue;
        IDWriteLocalizedStrings* names = nullptr;
        if (SUCCEEDED(family->GetFamilyNames(&names)) && names != nullptr) {
            UINT32 index = 0;
            BOOL exists = FALSE;
            if (FAILED(names->FindLocaleName(L"en-us", &index, &exists)) || !exists) index = 0;
            UINT32 length = 0;
            if (names->GetCount() > 0 && SUCCEEDED(names->GetStringLength(index, &length))) {
                std::wstring name(length + 1, L'\0');
                if (SUCCEEDED(names->GetString(index, &name[0], length + 1))) {
                    name.resize(length);
                    installedFamilies.push_back(name);
                }
            }
            names->Release();
        }
        family->Release();
    }
}

// The wanted family if the system has it, else an installed stand-in.
std::wstring Renderer::InstalledFamilyFor(const wchar_t* wanted) {
    // Needs dwriteFactory to exist; both callers make the factories first. When the system
    // collection cannot be fetched, the wanted name is returned unchanged. The installed list is
    // read only on the first missing family, and an empty choice also keeps the wanted name.
    IDWriteFontCollection* collection = nullptr;
    if (FAILED(dwriteFactory->GetSystemFontCollection(&collection, FALSE)) || collection == nullptr) {
        return wanted;
    }
    UINT32 index = 0;
    BOOL exists = FALSE;
    std::wstring family = wanted;
    if (FAILED(collection->FindFamilyName(wanted, &index, &exists)) || !exists) {
        if (!installedFamiliesRead) ReadInstalledFamilies(collection);
        const std::wstring chosen = ChooseFontFamily(wanted, installedFamilies);
        if (!chosen.empty()) family = chosen;
    }
    collection->Release();
    return family;
}

// Width of one digit in a format, or 0 when it cannot be measured.
float Renderer::DigitAdvance(IDWriteTextFormat* format) {
    // Lays out a single "0" in a 1000 by 1000 box, large enough that it never wraps; its width
    // including trailing whitespace is the digit's advance.
    IDWriteTextLayout* layout = nullptr;
    if (FAILED(dwriteFactory->CreateTextLayout(L"0", 1, format, 1000.0f, 1000.0f, &layout)) || layout == nullptr) {
        return 0.0f;
    }
    DWRITE_TEXT_METRICS metrics = {};
    const float width = SUCCEEDED(layout->GetMetrics(&metrics)) ? metrics.widthIncludingTrailingWhitespace : 0.0f;
    layout->Release();
    return width;
}

// Null when DirectWrite refuses the format. The size is a separate argument so that the lap time
// format can be made again at a fitted size.
IDWriteTextFormat* Renderer::NewTextFormat(const std::wstring& family, const TextFormatSpec& spec, float size) {
    IDWriteTextFormat* format = nullptr;
    if (FAILED(dwriteFactory->CreateTextFormat(family.c_str(), nullptr, spec.weight, DWRITE_FONT_STYLE_NORMAL,
                                               DWRITE_FONT_STRETCH_NORMAL, size, L"en-us", &format))) {
        return nullptr;
    }
    return format;
}

bool Renderer::EnsureTextFormat(int i) {
    if (textFormats[i] != nullptr) return true;
    const TextFormatSpec& spec = kTextFormats[i];
    const std::wstring family = InstalledFamilyFor(spec.family);
    IDWriteTextFormat* format = NewTextFormat(family, spec, spec.size);
    if (format == nullptr) return false;
    if (static_cast<TextFormatId>(i) == TextFormatId::LapTime) {
        // The lap time panel is sized for Consolas digits (1126/2048 em wide). Stand-in monospace
        // families are wider and would run the time out of the panel, so they get a smaller size
        // with the same digit width.
        const float wanted = spec.size * 1126.0f / 2048.0f;
        const float advance = DigitAdvance(format);
        if (advance > wanted + 0.5f) {
            if (IDWriteTextFormat* fitted = NewTextFormat(family, spec, spec.size * wanted / advance)) {
                format->Release();
                format = fitted;
            }
        }
    }
    // Alignment and wrapping are set after the refit, so that they land on the format that is
    // kept.
    if (spec.centred) {
        format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER);
        format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
    }
    if (spec.noWrap) format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    textFormats[i] = format;
    textFormatFamilies[i] = family;
    return true;
}

bool Renderer::EnsureFactories() {
    if (d2dFactory == nullptr &&
        FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                                 reinterpret_cast<void**>(&d2dFactory)))) {
        d2dFactory = nullptr;
        return false;
    }
    if (dwriteFactory == nullptr &&
        FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(&dwriteFactory)))) {
        dwriteFactory = nullptr;
        return false;
    }
    return true;
}

// The operands are in this order so that every format is attempted even after one fails; with ok
// first, && would stop at the first failure and leave the rest unmade until the next frame.
bool Renderer::EnsureTextFormats() {
    bool ok = true;
    for (int i = 0; i < kTextFormatCount; ++i) ok = EnsureTextFormat(i) && ok;
    return ok;
}

// Builds the target and its brushes together when there is none. The unknown pixel format and
// alpha mode let Direct2D pick its defaults. A brush that fails stays null, and the check below
// catches it.
HRESULT Renderer::EnsureTarget(HWND hwnd, float dpi) {
    if (target == nullptr) {
        RECT client;
        GetClientRect(hwnd, &client);
        D2D1_RENDER_TARGET_PROPERTIES properties = {};
        properties.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
        properties.pixelFormat.format = DXGI_FORMAT_UNKNOWN;
        properties.pixelFormat.alphaMode = D2D1_ALPHA_MODE_UNKNOWN;
        properties.usage = D2D1_RENDER_TARGET_USAGE_NONE;
        properties.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
        // The frame's units are device-independent pixels; the target maps them to the window's.
        properties.dpiX = properties.dpiY = dpi;
        D2D1_HWND_RENDER_TARGET_PROPERTIES hwndProperties = {};
        hwndProperties.hwnd = hwnd;
        // GetClientRect's origin is 0,0, so right and bottom are the client width and height in
        // pixels.
        hwndProperties.pixelSize.width = static_cast<UINT32>(client.right);
        hwndProperties.pixelSize.height = static_cast<UINT32>(client.bottom);
        hwndProperties.presentOptions = D2D1_PRESENT_OPTIONS_NONE;
        HRESULT hr = d2dFactory->CreateHwndRenderTarget(&properties, &hwndProperties, &target);
        if (FAILED(hr) || target == nullptr) {
            target = nullptr;
            return FAILED(hr) ? hr : E_FAIL;
        }
        for (int i = 0; i < kPersistentBrushCount; ++i) {
            const D2D1_COLOR_F color = ToD2D(kPersistentBrushColors[i]);
            if (FAILED(target->CreateSolidColorBrush(&color, nullptr, &brushes[i]))) {
                brushes[i] = nullptr;
            }
        }
    }
    // Runs on every call, not only after creation, so a frame is never drawn with a target that
    // lacks one of its brushes.
    for (ID2D1SolidColorBrush* brush : brushes) {
        if (brush == nullptr) {
            // Drop the target with its brushes so that they are made again together.
            DiscardTarget();
            return E_FAIL;
        }
    }
    return S_OK;
}

// The order matters: the target needs the Direct2D factory and the formats need the DirectWrite
// factory. The target's own HRESULT is passed on; any text format failure becomes E_FAIL.
HRESULT Renderer::EnsureAll(HWND hwnd, float dpi) {
    if (!EnsureFactories()) return E_FAIL;
    const HRESULT hr = EnsureTarget(hwnd, dpi);
    if (FAILED(hr)) return hr;
    return EnsureTextFormats() ? S_OK : E_FAIL;
}

// The brushes go before the target that created them; after this EnsureTarget builds both again.
void Renderer::DiscardTarget() {
    for (ID2D1SolidColorBrush*& brush : brushes) Release(brush);
    Release(target);
}

// The list of installed families and installedFamiliesRead are kept, so a later renderer does not
// read the system's list again.
void Renderer::ReleaseAll() {
    DiscardTarget();
    for (int i = 0; i < kTextFormatCount; ++i) {
        Release(textFormats[i]);
        textFormatFamilies[i].clear();
    }
    Release(dwriteFactory);
    Release(d2dFactory);
}

// Maps a draw list brush to its index in kPersistentBrushColors. Step, and any value not listed,
// gives null: Step brushes are made for each op in Execute.
ID2D1Brush* PersistentBrush(Brush brush) {
    switch (brush) {
        case Brush::Text: return renderer.brushes[0];
        case Brush::Grey: return renderer.brushes[1];
        case Brush::Green: return renderer.brushes[2];
        case Brush::Red: return renderer.brushes[3];
        case Brush::Panel: return renderer.brushes[4];
        case Brush::Step: break;
    }
    return nullptr;
}

// Center, and any value not listed, maps to centred text.
DWRITE_TEXT_ALIGNMENT ToDWrite(TextAlign align) {
    switch (align) {
        case TextAlign::Leading: return DWRITE_TEXT_ALIGNMENT_LEADING;
        case TextAlign::Trailing: return DWRITE_TEXT_ALIGNMENT_TRAILING;
        case TextAlign::Center: break;
    }
    return DWRITE_TEXT_ALIGNMENT_CENTER;
}

// Ops that only change the target's state, or clear with their own colour, need no brush; every
// other kind, including any added later, gets one.
bool NeedsBrush(DrawOpKind kind) {
    switch (kind) {
        case DrawOpKind::Clear:
        case DrawOpKind::Rotate:
        case DrawOpKind::ResetTransform:
        case DrawOpKind::PushClip:
        case DrawOpKind::PopClip:
            return false;
        default:
            return true;
    }
}

// Draws one op between RenderFrame's BeginDraw and EndDraw, where EnsureAll has made the target. A
// Step brush is created from op.color for this op alone and released at the end.
void Execute(const DrawOp& op) {
    ID2D1RenderTarget* target = renderer.target;
    ID2D1SolidColorBrush* stepBrush = nullptr;
    ID2D1Brush* brush = nullptr;
    if (NeedsBrush(op.kind)) {
        if (op.brush != Brush::Step) {
            brush = PersistentBrush(op.brush);
        } else {
            const D2D1_COLOR_F color = ToD2D(op.color);
            if (SUCCEEDED(target->CreateSolidColorBrush(&color, nullptr, &stepBrush))) brush = stepBrush;
        }
        // A step whose brush cannot be created is skipped; the frame goes on.
        if (brush == nullptr) return;
    }
    switch (op.kind) {
        case DrawOpKind::Clear: {
            const D2D1_COLOR_F color = ToD2D(op.color);
            target->Clear(&color);
            break;
        }
        case DrawOpKind::FillRect: {
            const D2D1_RECT_F rect = ToD2D(op.rect);
            target->FillRectangle(&rect, brush);
            break;
        }
        case DrawOpKind::OutlineRect: {
            const D2D1_RECT_F rect = ToD2D(op.rect);
            target->DrawRectangle(&rect, brush, op.strokeWidth, nullptr);
            break;
        }
        case DrawOpKind::FillRoundedRect: {
            const D2D1_ROUNDED_RECT rounded{ToD2D(op.rect), op.radiusX, op.radiusY};
            target->FillRoundedRectangle(&rounded, brush);
            break;
        }
        case DrawOpKind::OutlineRoundedRect: {
            const D2D1_ROUNDED_RECT rounded{ToD2D(op.rect), op.radiusX, op.radiusY};
            target->DrawRoundedRectangle(&rounded, brush, op.strokeWidth, nullptr);
            break;
        }
        case DrawOpKind::FillEllipse: {
            const D2D1_ELLIPSE ellipse{ToD2D(op.center), op.radiusX, op.radiusY};
            target->FillEllipse(&ellipse, brush);
            break;
        }
        case DrawOpKind::OutlineEllipse: {
            const D2D1_ELLIPSE ellipse{ToD2D(op.center), op.radiusX, op.radiusY};
            target->DrawEllipse(&ellipse, brush, op.strokeWidth, nullptr);
            break;
        }
        case DrawOpKind::Line:
            target->DrawLine(ToD2D(op.from), ToD2D(op.to), brush, op.strokeWidth, nullptr);
            break;
        case DrawOpKind::Text: {
            // The format is shared by every op that names it, so setting its alignment here
            // changes it for later ops too.
            IDWriteTextFormat* format = renderer.textFormats[static_cast<int>(op.format)];
            if (format == nullptr) break;
            // Each Text op sets the alignment before drawing, so an alignment left over from an
            // earlier op never reaches this draw.
            format->SetTextAlignment(ToDWrite(op.align));
            const D2D1_RECT_F rect = ToD2D(op.rect);
            target->DrawText(op.text.c_str(), static_cast<UINT32>(op.text.size()), format, &rect, brush,
                             D2D1_DRAW_TEXT_OPTIONS_NONE, DWRITE_MEASURING_MODE_NATURAL);
            // The centred formats return to centred, as the screens expect of them.
            if (kTextFormats[static_cast<int>(op.format)].centred) {
                format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER);
            }
            break;
        }
        case DrawOpKind::Rotate: {
            D2D1_MATRIX_3X2_F matrix;
            // The angle is in degrees, about op.center. SetTransform replaces the current
            // transform rather than composing with it, and it stays in force until a
            // ResetTransform op.
            D2D1MakeRotateMatrix(op.angle, ToD2D(op.center), &matrix);
            target->SetTransform(&matrix);
            break;
        }
        case DrawOpKind::ResetTransform: {
            const D2D1_MATRIX_3X2_F identity{1, 0, 0, 1, 0, 0};
            target->SetTransform(&identity);
            break;
        }
        case DrawOpKind::PushClip: {
            const D2D1_RECT_F rect = ToD2D(op.rect);
            // Each PushClip has to be matched by a PopClip before EndDraw.
            target->PushAxisAlignedClip(&rect, D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
            break;
        }
        case DrawOpKind::PopClip:
            target->PopAxisAlignedClip();
            break;
    }
    Release(stepBrush);
}

}  // namespace

// Called at WM_CREATE. The formats are attempted only once both factories exist; a false result is
// retried by EnsureAll before each frame.
bool CreateDeviceIndependentResources() { return renderer.EnsureFactories() && renderer.EnsureTextFormats(); }

// The target keeps the DPI it was created with, so a changed window DPI (WM_DPICHANGED) is applied
// here before drawing. Only D2DERR_RECREATE_TARGET from EndDraw counts as a loss; the target is
// dropped and the caller asks for a repaint.
RenderOutcome RenderFrame(void* window, const DrawList& frame, float dpi) {
    if (FAILED(renderer.EnsureAll(static_cast<HWND>(window), dpi))) return RenderOutcome::Skipped;
    ID2D1HwndRenderTarget* target = renderer.target;
    float targetDpiX = 0, targetDpiY = 0;
    target->GetDpi(&targetDpiX, &targetDpiY);
    if (targetDpiX != dpi || targetDpiY != dpi) target->SetDpi(dpi, dpi);
    target->BeginDraw();
    for (const DrawOp& op : frame) Execute(op);
    const HRESULT hr = target->EndDraw(nullptr, nullptr);
    if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
        renderer.DiscardTarget();
        return RenderOutcome::TargetLost;
    }
    return RenderOutcome::Presented;
}

// Resizes an existing target in place; when that fails, the target is dropped and the next frame
// makes it at the new client size.
void ResizeRenderTarget(unsigned width, unsigned height) {
    if (renderer.target == nullptr) return;  // made at the right size when next needed
    const D2D1_SIZE_U size{width, height};
    if (FAILED(renderer.target->Resize(&size))) renderer.DiscardTarget();
}

// Only the target and its brushes go; the factories and text formats stay.
void DiscardDeviceResources() { renderer.DiscardTarget(); }

// Drops the target, the formats and both factories; the next frame makes them all again through
// EnsureAll.
void ReleaseRenderer() { renderer.ReleaseAll(); }

// format has to be below kTextFormatCount. The result is empty until that format has been created
// and again after ReleaseRenderer.
std::wstring RendererFontFamily(TextFormatId format) {
    return renderer.textFormatFamilies[static_cast<int>(format)];
}

// Makes the factories when they are missing, because InstalledFamilyFor needs the DirectWrite
// factory; empty when they cannot be made.
std::wstring RendererFamilyFor(const wchar_t* wanted) {
    if (!renderer.EnsureFactories()) return std::wstring();
    return renderer.InstalledFamilyFor(wanted);
}
