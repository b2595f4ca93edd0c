// The status window on Windows: window class and procedure, the frame timer, the Direct2D and
// DirectWrite resources, and the executor of the portable drawing list (screens.cpp).
//
//  - Factories and the eight text formats are created once; the render target and its five
//    brushes are created lazily and dropped when Direct2D reports a lost target.
//  - A frame whose resources cannot be created is skipped; the next timer tick retries.
//  - Font families missing from the system collection are replaced by an installed one, because
//    DirectWrite draws nothing at all for a missing family (Wine, Proton).
// Everything here runs on the UI thread.
#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
#include <d2d1.h>
#include <dwrite.h>

#include <exception>
#include <string>
#include <vector>

#include "app/status.h"
#include "ui/frame_pacing.h"
#include "ui/screens.h"
#include "ui/status_window.h"
#include "ui/status_window_logic.h"
#include "ui/status_window_state.h"

#if defined(KERBSTONE_WITH_SERVICE)
#include "service/config_store.h"
#include "service/key_verification.h"
#endif

#ifndef KERBSTONE_SERVICE_HOST
#error "KERBSTONE_SERVICE_HOST must name the service host"
#endif

namespace {

constexpr char kClassName[] = "StatWndV13";
constexpr char kWindowTitle[] = "Kerbstone Telemetry";
constexpr char kDownloadPage[] = "https://" KERBSTONE_SERVICE_HOST "/downloads";
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kFrameMilliseconds = 16;

template <typename T>
void Release(T*& pointer) {
    if (pointer != nullptr) {
        pointer->Release();
        pointer = nullptr;
    }
}

D2D1_COLOR_F ToD2D(const Color& c) { return D2D1_COLOR_F{c.r, c.g, c.b, c.a}; }
D2D1_RECT_F ToD2D(const RectF& r) { return D2D1_RECT_F{r.left, r.top, r.right, r.bottom}; }
D2D1_POINT_2F ToD2D(const PointF& p) { return D2D1_POINT_2F{p.x, p.y}; }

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
constexpr int kFirstScreenFormat = static_cast<int>(TextFormatId::Title);

const Color kPersistentBrushColors[] = {palette::kText, palette::kGrey, palette::kGreen, palette::kRed,
                                        palette::kPanel};
constexpr int kPersistentBrushCount = 5;

// Drawing resources, kept between frames.
ID2D1Factory* d2dFactory = nullptr;
ID2D1HwndRenderTarget* renderTarget = nullptr;
ID2D1SolidColorBrush* persistentBrushes[kPersistentBrushCount] = {};  // textBrush .. panelBrush
IDWriteFactory* dwriteFactory = nullptr;
IDWriteTextFormat* textFormats[kTextFormatCount] = {};
std::wstring textFormatFamilies[kTextFormatCount];
std::vector<std::wstring> installedFamilies;
bool installedFamiliesRead = false;

FramePacer framePacer;
unsigned long frameTicks = 0;  // timer ticks that built a frame
DrawList frameOps;  // reused between frames to keep its storage

void ReadInstalledFamilies(IDWriteFontCollection* collection) {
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
std::wstring InstalledFamilyFor(const wchar_t* wanted) {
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
float DigitAdvance(IDWriteTextFormat* format) {
    IDWriteTextLayout* layout = nullptr;
    if (FAILED(dwriteFactory->CreateTextLayout(L"0", 1, format, 1000.0f, 1000.0f, &layout)) || layout == nullptr) {
        return 0.0f;
    }
    DWRITE_TEXT_METRICS metrics = {};
    const float width = SUCCEEDED(layout->GetMetrics(&metrics)) ? metrics.widthIncludingTrailingWhitespace : 0.0f;
    layout->Release();
    return width;
}

IDWriteTextFormat* NewTextFormat(const std::wstring& family, const TextFormatSpec& spec, float size) {
    IDWriteTextFormat* format = nullptr;
    if (FAILED(dwriteFactory->CreateTextFormat(family.c_str(), nullptr, spec.weight, DWRITE_FONT_STYLE_NORMAL,
                                               DWRITE_FONT_STRETCH_NORMAL, size, L"en-us", &format))) {
        return nullptr;
    }
    return format;
}

bool CreateTextFormatAt(int i) {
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
    if (spec.centred) {
        format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER);
        format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
    }
    if (spec.noWrap) format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    textFormats[i] = format;
    textFormatFamilies[i] = family;
    return true;
}

bool EnsureFactories() {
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

// The four screen formats, created once when the window is created.
bool CreateScreenFormats() {
    if (!EnsureFactories()) return false;
    bool ok = true;
    for (int i = kFirstScreenFormat; i < kTextFormatCount; ++i) ok = CreateTextFormatAt(i) && ok;
    return ok;
}

void DiscardTarget() {
    for (ID2D1SolidColorBrush*& brush : persistentBrushes) Release(brush);
    Release(renderTarget);
}

// Creates whatever persistent resource is missing. Fails when one cannot be created; the caller
// then skips the frame and the next tick tries again.
HRESULT EnsureDrawingResources(HWND hwnd) {
    if (!EnsureFactories()) return E_FAIL;
    if (renderTarget == nullptr) {
        RECT client;
        GetClientRect(hwnd, &client);
        D2D1_RENDER_TARGET_PROPERTIES properties = {};
        properties.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
        properties.pixelFormat.format = DXGI_FORMAT_UNKNOWN;
        properties.pixelFormat.alphaMode = D2D1_ALPHA_MODE_UNKNOWN;
        properties.usage = D2D1_RENDER_TARGET_USAGE_NONE;
        properties.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
        D2D1_HWND_RENDER_TARGET_PROPERTIES hwndProperties = {};
        hwndProperties.hwnd = hwnd;
        hwndProperties.pixelSize.width = static_cast<UINT32>(client.right);
        hwndProperties.pixelSize.height = static_cast<UINT32>(client.bottom);
        hwndProperties.presentOptions = D2D1_PRESENT_OPTIONS_NONE;
        HRESULT hr = d2dFactory->CreateHwndRenderTarget(&properties, &hwndProperties, &renderTarget);
        if (FAILED(hr) || renderTarget == nullptr) {
            renderTarget = nullptr;
            return FAILED(hr) ? hr : E_FAIL;
        }
        for (int i = 0; i < kPersistentBrushCount; ++i) {
            const D2D1_COLOR_F color = ToD2D(kPersistentBrushColors[i]);
            if (FAILED(renderTarget->CreateSolidColorBrush(&color, nullptr, &persistentBrushes[i]))) {
                persistentBrushes[i] = nullptr;
            }
        }
    }
    for (ID2D1SolidColorBrush* brush : persistentBrushes) {
        if (brush == nullptr) {
            // Drop the target with its brushes so that they are made again together.
            DiscardTarget();
            return E_FAIL;
        }
    }
    for (int i = 0; i < kTextFormatCount; ++i) {
        if (!CreateTextFormatAt(i)) return E_FAIL;
    }
    return S_OK;
}

ID2D1Brush* PersistentBrush(Brush brush) {
    switch (brush) {
        case Brush::Text: return persistentBrushes[0];
        case Brush::Grey: return persistentBrushes[1];
        case Brush::Green: return persistentBrushes[2];
        case Brush::Red: return persistentBrushes[3];
        case Brush::Panel: return persistentBrushes[4];
        case Brush::Step: break;
    }
    return nullptr;
}

DWRITE_TEXT_ALIGNMENT ToDWrite(TextAlign align) {
    switch (align) {
        case TextAlign::Leading: return DWRITE_TEXT_ALIGNMENT_LEADING;
        case TextAlign::Trailing: return DWRITE_TEXT_ALIGNMENT_TRAILING;
        case TextAlign::Center: break;
    }
    return DWRITE_TEXT_ALIGNMENT_CENTER;
}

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

void Execute(const DrawOp& op) {
    ID2D1RenderTarget* target = renderTarget;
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
            IDWriteTextFormat* format = textFormats[static_cast<int>(op.format)];
            if (format == nullptr) break;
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
            target->PushAxisAlignedClip(&rect, D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
            break;
        }
        case DrawOpKind::PopClip:
            target->PopAxisAlignedClip();
            break;
    }
    Release(stepBrush);
}

void BuildCurrentFrame(HWND hwnd) {
    RECT client;
    GetClientRect(hwnd, &client);
    BuildFrame(statusWindowState, ReadMainScreenView(), static_cast<float>(client.right),
               static_cast<float>(client.bottom), frameOps);
}

// Nothing drawn would show: hidden, minimised, or every pixel covered by other windows.
bool NothingShows(HWND hwnd) {
    if (!IsWindowVisible(hwnd) || IsIconic(hwnd)) return true;
    HDC dc = GetDC(hwnd);
    if (dc == nullptr) return false;
    RECT box;
    const int region = GetClipBox(dc, &box);
    ReleaseDC(hwnd, dc);
    return region == NULLREGION;
}

// Draws the current frame. Runs for every WM_PAINT: those the frame timer asks for when the frame
// changed and those the system sends when the window's picture was lost.
void PaintFrame(HWND hwnd) {
    PAINTSTRUCT paint;
    BeginPaint(hwnd, &paint);
    if (SUCCEEDED(EnsureDrawingResources(hwnd))) {
        BuildCurrentFrame(hwnd);
        renderTarget->BeginDraw();
        for (const DrawOp& op : frameOps) Execute(op);
        const HRESULT hr = renderTarget->EndDraw(nullptr, nullptr);
        if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
            DiscardTarget();
            RequestRepaint(framePacer);
        } else {
            MarkPresented(framePacer, frameOps);
        }
    }
    EndPaint(hwnd, &paint);
}

// One tick of the frame timer: advance the animations, build the frame, and ask for a paint only
// when the frame differs from the one on the screen (or the screen lost it) and something of the
// window can show.
void FrameTick(HWND hwnd) {
    ++frameTicks;
    AdvanceAnimation(statusWindowState);
    BuildCurrentFrame(hwnd);
    if (!FrameNeedsPresent(framePacer, frameOps)) return;
    if (NothingShows(hwnd)) return;  // the system sends WM_PAINT once it shows again
    InvalidateRect(hwnd, nullptr, FALSE);
}

// The timer runs only while the window is shown: a hidden window has nothing to animate or draw.
void FollowVisibility(HWND hwnd, bool shown) {
    if (shown) {
        NoteShown(framePacer);
        SetTimer(hwnd, kFrameTimer, kFrameMilliseconds, nullptr);
    } else {
        KillTimer(hwnd, kFrameTimer);
    }
}

void PasteFromClipboard() {
    if (!OpenClipboard(nullptr)) return;
    HANDLE data = GetClipboardData(CF_TEXT);
    const char* text = data != nullptr ? static_cast<const char*>(GlobalLock(data)) : nullptr;
    if (text != nullptr) {
        // The text ends at its zero byte; GlobalSize bounds the read if another program left it
        // unterminated.
        PasteIntoKey(statusWindowState, text, GlobalSize(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
}

void SaveKeyAndVerify() {
#if defined(KERBSTONE_WITH_SERVICE)
    SaveApiKey(statusWindowState.keyInput);
    try {
        StartKeyVerification();
    } catch (const std::exception&) {
        // No thread could be started: say so on the settings screen instead of letting the
        // exception cross the window procedure.
        statusWindowState.verifying = false;
        statusWindowState.settingsMessage.Set("API Verification Failed. Please try again");
        statusWindowState.settingsMessageColor = 0x003C3CFF;
    }
#endif
}

void CarryOut(HWND hwnd, ClickAction action) {
    switch (action) {
        case ClickAction::None: break;
        case ClickAction::ExitApplication:
            PostQuitMessage(0);
            // Release the Direct2D target now rather than at process exit: under Wine a target
            // still alive at exit sometimes crashes the process in its teardown.
            DestroyStatusWindow();
            break;
        case ClickAction::HideWindow: ShowWindow(hwnd, SW_HIDE); break;
        case ClickAction::OpenDownloadPage:
            ShellExecuteA(nullptr, "open", kDownloadPage, nullptr, nullptr, SW_SHOWNORMAL);
            break;
        case ClickAction::SaveKey: SaveKeyAndVerify(); break;
    }
}

Point ClientPoint(LPARAM lParam) { return Point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

LRESULT CALLBACK StatusWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    StatusWindowState& state = statusWindowState;
    switch (message) {
        case WM_CREATE: {
            EnsureDrawingResources(hwnd);
            CreateScreenFormats();
            RECT client;
            GetClientRect(hwnd, &client);
            InitializeStatusWindowState(state, client.right);
            return 0;
        }
        case WM_PAINT:
            PaintFrame(hwnd);
            return 0;
        case WM_TIMER:
            if (wParam == kFrameTimer) FrameTick(hwnd);
            return 0;
        case WM_SHOWWINDOW:
            FollowVisibility(hwnd, wParam != FALSE);
            return 0;
        case WM_WINDOWPOSCHANGED: {
            const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
            if ((pos->flags & SWP_SHOWWINDOW) != 0) FollowVisibility(hwnd, true);
            if ((pos->flags & SWP_HIDEWINDOW) != 0) FollowVisibility(hwnd, false);
            return DefWindowProcA(hwnd, message, wParam, lParam);
        }
        case WM_SIZE:
            if (renderTarget != nullptr && wParam != SIZE_MINIMIZED) {
                const D2D1_SIZE_U size{LOWORD(lParam), HIWORD(lParam)};
                if (FAILED(renderTarget->Resize(&size))) DiscardTarget();
            }
            RequestRepaint(framePacer);
            return 0;
        case WM_NCHITTEST: {
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(hwnd, &point);
            return HitZoneAt(Point{point.x, point.y}) == HitZone::Caption ? HTCAPTION : HTCLIENT;
        }
        case WM_MOUSEMOVE:
            UpdateHover(state, ClientPoint(lParam));
            return 0;
        case WM_LBUTTONDOWN:
            CarryOut(hwnd, RouteClick(state, ClientPoint(lParam)));
            return 0;
        case WM_CHAR:
            TypeKeyCharacter(state, static_cast<unsigned>(wParam));
            return 0;
        case WM_KEYDOWN:
            if (state.showKeyEntry && wParam == 0x56 && GetKeyState(VK_CONTROL) < 0) PasteFromClipboard();
            return 0;
        case WM_DESTROY:
            // Other threads must not post to a window that is gone, and the target belongs to it.
            statusWindow.store(nullptr);
            DiscardTarget();
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

void* CreateStatusWindow() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = StatusWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.lpszClassName = kClassName;
    // Registered again when the window is re-created after a destruction: that fails harmlessly.
    RegisterClassA(&windowClass);

    const int x = (GetSystemMetrics(SM_CXSCREEN) - kStatusWindowWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - kStatusWindowHeight) / 2;
    HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, kClassName, kWindowTitle, WS_POPUP, x, y, kStatusWindowWidth,
                                kStatusWindowHeight, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) return nullptr;
    statusWindow.store(hwnd);
    // The frame timer starts when the window is shown (WM_SHOWWINDOW).
    return hwnd;
}

unsigned long StatusWindowFramesDrawn() { return framePacer.framesPresented; }

unsigned long StatusWindowFrameTicks() { return frameTicks; }

std::wstring StatusWindowFontFamily(TextFormatId format) { return textFormatFamilies[static_cast<int>(format)]; }

void DiscardStatusWindowTarget() {
    DiscardTarget();
    RequestRepaint(framePacer);
}

void DestroyStatusWindow() {
    HWND hwnd = static_cast<HWND>(statusWindow.load());
    if (hwnd != nullptr && IsWindow(hwnd)) DestroyWindow(hwnd);
    DiscardTarget();
    for (int i = 0; i < kTextFormatCount; ++i) {
        Release(textFormats[i]);
        textFormatFamilies[i].clear();
    }
    Release(dwriteFactory);
    Release(d2dFactory);
}

std::wstring InstalledFontFamilyFor(const wchar_t* wanted) {
    if (!EnsureFactories()) return std::wstring();
    return InstalledFamilyFor(wanted);
}
