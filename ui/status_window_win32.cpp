// The status window on Windows: window class and procedure, the frame timer and when to draw,
// the clipboard and the shell. The drawing itself is the renderer's (status_window_renderer_win32.cpp).
//
//  - Each timer tick advances the animations, builds the frame and has it drawn only when it
//    differs from the one on the screen (frame_pacing.h); the timer runs while the window shows.
//  - A frame whose resources cannot be created is skipped; the next timer tick retries.
// Everything here runs on the UI thread.
#include <windows.h>
#include <windowsx.h>
#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "diag/log.h"
#include "ui/frame_pacing.h"
#include "ui/screens.h"
#include "ui/status_texts.h"
#include "ui/status_window.h"
#include "ui/status_window_renderer.h"
#include "ui/status_window_logic.h"
#include "ui/status_window_state.h"

#ifndef KERBSTONE_SERVICE_HOST
#error "KERBSTONE_SERVICE_HOST must name the service host"
#endif
#define KERBSTONE_WIDEN_(text) L##text
#define KERBSTONE_WIDEN(text) KERBSTONE_WIDEN_(text)
#define KERBSTONE_SERVICE_HOST_W KERBSTONE_WIDEN(KERBSTONE_SERVICE_HOST)

// The portable layout scales from the DPI at which Windows draws one layout pixel as one pixel.
static_assert(kDefaultDpi == USER_DEFAULT_SCREEN_DPI, "the system's default DPI");

namespace {

constexpr char kClassName[] = "StatWndV13";
static_assert(WM_STATUS_CHANGED == WM_USER + 2, "the status window's message is WM_USER + 2");
constexpr char kWindowTitle[] = "Kerbstone Telemetry";
constexpr wchar_t kDownloadPage[] = L"https://" KERBSTONE_SERVICE_HOST_W L"/downloads";
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kFrameMilliseconds = 16;
// Without an animation every change arrives with a message (WM_STATUS_CHANGED, input), which
// checks the frame at once; the slow timer only backs up a writer that posts nothing.
constexpr UINT kIdleFrameMilliseconds = 250;
UINT framePeriod = 0;  // the frame timer's period; 0 while it is stopped
int windowDpi = kDefaultDpi;  // the DPI of the monitor the window is on

FramePacer framePacer;
unsigned long frameTicks = 0;  // timer ticks that built a frame
DrawList frameOps;  // reused between frames to keep its storage

// The window's DPI, or the default where the system cannot tell (before Windows 10 1607).
int DpiOf(HWND hwnd) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(hwnd) : 0;
    return dpi != 0 ? static_cast<int>(dpi) : kDefaultDpi;
}

// The frame is built in device-independent pixels: the client size at the window's DPI.
void BuildCurrentFrame(HWND hwnd) {
    RECT client;
    GetClientRect(hwnd, &client);
    const float toLayout = static_cast<float>(kDefaultDpi) / static_cast<float>(windowDpi);
    ApplyVerificationStatus(statusWindowState, ReadVerificationStatus());
    BuildFrame(statusWindowState, ReadMainScreenView(), static_cast<float>(client.right) * toLayout,
               static_cast<float>(client.bottom) * toLayout, frameOps);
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
    BuildCurrentFrame(hwnd);
    switch (RenderFrame(hwnd, frameOps, static_cast<float>(windowDpi))) {
        case RenderOutcome::Presented: MarkPresented(framePacer, frameOps); break;
        case RenderOutcome::Skipped:
        case RenderOutcome::TargetLost: RequestRepaint(framePacer); break;
    }
    EndPaint(hwnd, &paint);
}

void SetFramePeriod(HWND hwnd, UINT period) {
    if (period == framePeriod) return;
    framePeriod = period;
    if (period != 0) {
        SetTimer(hwnd, kFrameTimer, period, nullptr);
    } else {
        KillTimer(hwnd, kFrameTimer);
    }
}

// Builds the frame and asks for a paint only when it differs from the one on the screen (or the
// screen lost it) and something of the window can show; then sets the timer's pace: every 16 ms
// while the caret or spinner moves or a show settles, slowly otherwise.
void CheckFrame(HWND hwnd) {
    if (framePeriod == 0) return;  // hidden (or gone): nothing to draw until shown again
    BuildCurrentFrame(hwnd);
    // A window that cannot show gets WM_PAINT from the system once it shows again.
    if (FrameNeedsPresent(framePacer, frameOps) && !NothingShows(hwnd)) InvalidateRect(hwnd, nullptr, FALSE);
    const bool fast = FrameAnimates(statusWindowState) || framePacer.settleFrames > 0 || framePacer.repaintNeeded;
    SetFramePeriod(hwnd, fast ? kFrameMilliseconds : kIdleFrameMilliseconds);
}

// One tick of the frame timer: the animations move by one step, then the frame is checked.
void FrameTick(HWND hwnd) {
    ++frameTicks;
    AdvanceAnimation(statusWindowState);
    CheckFrame(hwnd);
}

// The timer runs only while the window is shown: a hidden window has nothing to animate or draw.
void FollowVisibility(HWND hwnd, bool shown) {
    if (shown) {
        NoteShown(framePacer);
        SetFramePeriod(hwnd, kFrameMilliseconds);
    } else {
        SetFramePeriod(hwnd, 0);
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

SaveKeyAction saveKeyAction = nullptr;

void SaveKeyAndVerify() {
    if (saveKeyAction == nullptr) {
        // A program built without the service client: say so rather than do nothing.
        statusWindowState.verifying = false;
        statusWindowState.settingsMessage = kMessageVerificationFailed;
        statusWindowState.settingsMessageColor = kMessageColorFailure;
        return;
    }
    try {
        saveKeyAction(statusWindowState.keyInput);
    } catch (const std::exception&) {
        // Nothing may cross the window procedure.
        statusWindowState.verifying = false;
        statusWindowState.settingsMessage = kMessageVerificationFailed;
        statusWindowState.settingsMessageColor = kMessageColorFailure;
    }
}

// The shell may hand a URL to a handler that it activates through COM, and may wait on that
// handler, so the page is opened from a short-lived thread of its own that sets COM up as the
// shell requires (single-threaded apartment, no OLE1 DDE): the window never waits on a browser.
// The thread uses nothing but constants, so it may outlive the window and the process's exit.
void OpenDownloadPage() {
    try {
        std::thread([] {
            const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            SHELLEXECUTEINFOW request = {};
            request.cbSize = sizeof request;
            request.fMask = SEE_MASK_NOASYNC;  // the thread ends right after: finish the launch first
            request.lpVerb = L"open";
            request.lpFile = kDownloadPage;
            request.nShow = SW_SHOWNORMAL;
            if (ShellExecuteExW(&request) == FALSE) {
                LogMessage("Could not open the download page: error " + std::to_string(GetLastError()) + ".");
            }
            if (SUCCEEDED(com)) CoUninitialize();
        }).detach();
    } catch (const std::system_error&) {
        LogMessage("Could not open the download page: no thread could be started.");
    }
}

void CarryOut(HWND hwnd, ClickAction action) {
    switch (action) {
        case ClickAction::None: break;
        case ClickAction::ExitApplication:
            // The program's one way out: the message loop ends and WinMain stops the threads and
            // destroys this window.
            PostQuitMessage(0);
            break;
        case ClickAction::HideWindow: ShowWindow(hwnd, SW_HIDE); break;
        case ClickAction::OpenDownloadPage:
            OpenDownloadPage();
            break;
        case ClickAction::SaveKey: SaveKeyAndVerify(); break;
    }
}

// A mouse message's client pixel in the layout's units.
Point ClientPoint(LPARAM lParam) { return PixelsToLayout(Point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, windowDpi); }

}  // namespace

std::atomic<void*> statusWindow{nullptr};

LRESULT CALLBACK StatusWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    StatusWindowState& state = statusWindowState;
    switch (message) {
        case WM_CREATE: {
            // Failing here is not fatal: the first frame tries again.
            CreateDeviceIndependentResources();
            InitializeStatusWindowState(state);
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
        case WM_DPICHANGED: {
            // Moved to a monitor of another DPI: take the size Windows suggests for it.
            windowDpi = HIWORD(wParam) != 0 ? HIWORD(wParam) : kDefaultDpi;
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            RequestRepaint(framePacer);
            return 0;
        }
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) ResizeRenderTarget(LOWORD(lParam), HIWORD(lParam));
            RequestRepaint(framePacer);
            return 0;
        case WM_NCHITTEST: {
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(hwnd, &point);
            const Point layoutPoint = PixelsToLayout(Point{point.x, point.y}, windowDpi);
            return HitZoneAt(layoutPoint) == HitZone::Caption ? HTCAPTION : HTCLIENT;
        }
        case WM_STATUS_CHANGED:
            CheckFrame(hwnd);
            return 0;
        case WM_MOUSEMOVE:
            UpdateHover(state, ClientPoint(lParam));
            CheckFrame(hwnd);
            return 0;
        case WM_LBUTTONDOWN:
            CarryOut(hwnd, RouteClick(state, ClientPoint(lParam)));
            if (IsWindow(hwnd)) CheckFrame(hwnd);
            return 0;
        case WM_CHAR:
            TypeKeyCharacter(state, static_cast<unsigned>(wParam));
            CheckFrame(hwnd);
            return 0;
        case WM_KEYDOWN:
            // Ctrl+V; a letter's virtual-key code is its capital's character code.
            if (state.showKeyEntry && wParam == 'V' && GetKeyState(VK_CONTROL) < 0) {
                PasteFromClipboard();
                CheckFrame(hwnd);
            }
            return 0;
        case WM_DESTROY:
            // Other threads must not post to a window that is gone, and the target belongs to it.
            statusWindow.store(nullptr);
            framePeriod = 0;  // the timer dies with the window
            DiscardDeviceResources();
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

void SetStatusWindowSaveKeyAction(SaveKeyAction action) { saveKeyAction = action; }

void* CreateStatusWindow() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = StatusWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    // Registered again when the window is re-created after a destruction: that fails harmlessly.
    RegisterClassA(&windowClass);

    const int x = (GetSystemMetrics(SM_CXSCREEN) - kStatusWindowWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - kStatusWindowHeight) / 2;
    HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, kClassName, kWindowTitle, WS_POPUP, x, y, kStatusWindowWidth,
                                kStatusWindowHeight, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) return nullptr;
    // The monitor's DPI is known once the window exists: scale the window to it, still centred.
    windowDpi = DpiOf(hwnd);
    if (windowDpi != kDefaultDpi) {
        const int width = ScaleForDpi(kStatusWindowWidth, windowDpi);
        const int height = ScaleForDpi(kStatusWindowHeight, windowDpi);
        SetWindowPos(hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    statusWindow.store(hwnd);
    // The frame timer starts when the window is shown (WM_SHOWWINDOW).
    return hwnd;
}

unsigned long StatusWindowFramesDrawn() { return framePacer.framesPresented; }

unsigned long StatusWindowFrameTicks() { return frameTicks; }

std::wstring StatusWindowFontFamily(TextFormatId format) { return RendererFontFamily(format); }

void DiscardStatusWindowTarget() {
    DiscardDeviceResources();
    RequestRepaint(framePacer);
}

void DestroyStatusWindow() {
    HWND hwnd = static_cast<HWND>(statusWindow.load());
    if (hwnd != nullptr && IsWindow(hwnd)) DestroyWindow(hwnd);
    ReleaseRenderer();
}

std::wstring InstalledFontFamilyFor(const wchar_t* wanted) { return RendererFamilyFor(wanted); }
