// The status window's Windows layer under Wine: font families, window creation and the frame
// timer drawing changed frames only.
#include <windows.h>

#include <dwrite.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "service/service_status.h"
#include "tracker/display_texts.h"
#include "types/status_notice.h"
#include "ui/frame_pacing.h"
#include "ui/screens.h"
#include "ui/status_window.h"
#include "ui/status_window_layout.h"
#include "ui/status_window_logic.h"

namespace {

bool FamilyInstalled(const std::wstring& family) {
    IDWriteFactory* factory = nullptr;
    if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(&factory)))) {
        return false;
    }
    IDWriteFontCollection* collection = nullptr;
    UINT32 index = 0;
    BOOL exists = FALSE;
    if (SUCCEEDED(factory->GetSystemFontCollection(&collection, FALSE))) {
        collection->FindFamilyName(family.c_str(), &index, &exists);
        collection->Release();
    }
    factory->Release();
    return exists != FALSE;
}

TEST(StatusWindowFonts, MissingFamilyFallsBackToAnInstalledOne) {
    const std::wstring family = InstalledFontFamilyFor(L"Kerbstone Missing Family");
    ASSERT_FALSE(family.empty());
    EXPECT_NE(family, L"Kerbstone Missing Family");
    EXPECT_TRUE(FamilyInstalled(family));
    for (const wchar_t* wanted : {L"Segoe UI", L"Consolas"}) {
        EXPECT_TRUE(FamilyInstalled(InstalledFontFamilyFor(wanted))) << "stand-in for a wanted family";
    }
}

// The status line with laps waiting or refused must fit its box on one line at every scale: measured with DirectWrite in the family and size the window draws it with (12 DIP, weight
// 500), laid out as the window does (natural measuring, in DIPs) and as GDI-compatible layouts
// with the pixel snapping of 100 % to 200 % scales. The longest counts are the capped ones.
TEST(StatusWindowFonts, TheStatusLineWithLapCountsFitsAtEveryScale) {
    IDWriteFactory* factory = nullptr;
    ASSERT_TRUE(SUCCEEDED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                              reinterpret_cast<IUnknown**>(&factory))));
    const std::wstring family = InstalledFontFamilyFor(L"Segoe UI");
    IDWriteTextFormat* format = nullptr;
    ASSERT_TRUE(SUCCEEDED(factory->CreateTextFormat(family.c_str(), nullptr, static_cast<DWRITE_FONT_WEIGHT>(500),
                                                    DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, 12.0f,
                                                    L"en-us", &format)));
    // Measured on one unbroken line: the width it needs, not what wrapping would make of it.
    format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    const float boxWidth = static_cast<float>(layout::kStatusLine.right - layout::kStatusLine.left);
    const float boxHeight = static_cast<float>(layout::kStatusLine.bottom - layout::kStatusLine.top);

    float widest = 0.0f;
    std::wstring widestLine;
    for (int state : {kServiceOnline, kServiceOffline, kServiceAuthenticating}) {
        for (int waiting : {0, 1, 2, 999, 1000, 123456}) {
            for (int refused : {0, 1, 2, 999, 1000}) {
                if (waiting == 0 && refused == 0) continue;  // the service's own line, unchanged
                const std::wstring line = StatusLineText(state, waiting, refused);
                for (float pixelsPerDip : {0.0f, 1.0f, 1.25f, 1.5f, 2.0f}) {
                    SCOPED_TRACE(testing::Message() << "pixels per DIP " << pixelsPerDip);
                    IDWriteTextLayout* textLayout = nullptr;
                    const HRESULT made =
                        pixelsPerDip == 0.0f
                            ? factory->CreateTextLayout(line.c_str(), static_cast<UINT32>(line.size()), format,
                                                        boxWidth, boxHeight, &textLayout)
                            : factory->CreateGdiCompatibleTextLayout(line.c_str(), static_cast<UINT32>(line.size()),
                                                                     format, boxWidth, boxHeight, pixelsPerDip,
                                                                     nullptr, TRUE, &textLayout);
                    ASSERT_TRUE(SUCCEEDED(made) && textLayout != nullptr);
                    DWRITE_TEXT_METRICS metrics = {};
                    ASSERT_TRUE(SUCCEEDED(textLayout->GetMetrics(&metrics)));
                    textLayout->Release();
                    EXPECT_LE(metrics.widthIncludingTrailingWhitespace, boxWidth) << testing::PrintToString(line);
                    EXPECT_LE(metrics.height, boxHeight) << testing::PrintToString(line);
                    if (metrics.widthIncludingTrailingWhitespace > widest) {
                        widest = metrics.widthIncludingTrailingWhitespace;
                        widestLine = line;
                    }
                }
            }
        }
    }
    std::printf("widest status line: %.1f of %.0f DIP (%ls, family %ls)\n", widest, boxWidth, widestLine.c_str(),
                family.c_str());
    format->Release();
    factory->Release();
}

// Dispatches messages until done() or the time is up (the time only bounds a hang; a busy
// machine just takes longer to get there). What done() looks at changes only while a message is
// dispatched (a frame tick, a post), so between messages it sleeps until the next one arrives.
template <typename Done>
void Pump(Done done, DWORD milliseconds = 20000) {
    const DWORD start = GetTickCount();
    MSG message;
    for (;;) {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        const DWORD elapsed = GetTickCount() - start;
        if (done() || elapsed >= milliseconds) return;
        MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds - elapsed, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

TEST(StatusWindow, CreatedHiddenCentredTopmostAndDrawsOnlyChangedFrames) {
    // Notices reach the window as the program connects them: a post of WM_STATUS_CHANGED.
    ConnectStatusListener([] {
        if (HWND target = static_cast<HWND>(statusWindow.load())) PostMessageA(target, WM_STATUS_CHANGED, 0, 0);
    });
    HWND window = static_cast<HWND>(CreateStatusWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(statusWindow.load(), window);
    EXPECT_FALSE(IsWindowVisible(window));
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    EXPECT_STREQ(className, "StatWndV13");
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, kStatusWindowWidth);
    EXPECT_EQ(rect.bottom - rect.top, kStatusWindowHeight);
    EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - kStatusWindowWidth) / 2);
    EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - kStatusWindowHeight) / 2);
    const LONG_PTR exStyle = GetWindowLongPtrA(window, GWL_EXSTYLE);
    EXPECT_NE(exStyle & WS_EX_TOPMOST, 0);
    EXPECT_EQ(exStyle & (WS_EX_LAYERED | WS_EX_TOOLWINDOW), 0);
    EXPECT_NE(GetWindowLongPtrA(window, GWL_STYLE) & WS_POPUP, 0);

    // Hit zones: the strip above y = 45 left of x = 240 drags the window.
    const LRESULT dragStrip = SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(rect.left + 100, rect.top + 20));
    const LRESULT icons = SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(rect.left + 250, rect.top + 20));
    const LRESULT body = SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(rect.left + 100, rect.top + 45));
    EXPECT_EQ(dragStrip, HTCAPTION);
    EXPECT_EQ(icons, HTCLIENT);
    EXPECT_EQ(body, HTCLIENT);

    EXPECT_EQ(StatusWindowFrameTicks(), 0u) << "no frame timer while the window is hidden";
    ShowWindow(window, SW_SHOW);
    // A shown window presents every tick for a moment, then only what changes.
    constexpr unsigned long kSettled = kShowSettleFrames + 5;
    Pump([] { return StatusWindowFrameTicks() >= kSettled && StatusWindowFramesDrawn() >= 1; });
    ASSERT_GE(StatusWindowFramesDrawn(), 1u) << "a shown window presents its frame";
    ASSERT_GE(StatusWindowFrameTicks(), kSettled) << "the frame timer runs while the window is shown";
    EXPECT_FALSE(StatusWindowFontFamily(TextFormatId::LapTime).empty());

    // Ticks of an unchanged main screen (slow ones: nothing animates) present (almost) nothing.
    unsigned long frames = StatusWindowFramesDrawn();
    unsigned long ticks = StatusWindowFrameTicks();
    Pump([ticks] { return StatusWindowFrameTicks() >= ticks + 8; });
    ASSERT_GE(StatusWindowFrameTicks(), ticks + 8);
    EXPECT_LE(StatusWindowFramesDrawn(), frames + 2) << "an unchanged window is not redrawn every tick";

    // A new lap count, posted as the worker posts it, is drawn at once, before the slow tick.
    frames = StatusWindowFramesDrawn();
    ticks = StatusWindowFrameTicks();
    {
        DisplayTexts texts = ReadDisplayTexts();
        CopyStatusText(texts.lapCount, "Lap: 12");
        PublishDisplayTexts(texts);
        NotifyStatusChanged();
    }
    Pump([frames] { return StatusWindowFramesDrawn() > frames; });
    EXPECT_GT(StatusWindowFramesDrawn(), frames) << "a changed value is drawn";
    EXPECT_LE(StatusWindowFrameTicks(), ticks + 1) << "drawn on the message, not on a later tick";

    // A change that nobody posts still shows, on the slow tick.
    frames = StatusWindowFramesDrawn();
    {
        DisplayTexts texts = ReadDisplayTexts();
        CopyStatusText(texts.lapCount, "Lap: 13");
        PublishDisplayTexts(texts);
    }
    Pump([frames] { return StatusWindowFramesDrawn() > frames; });
    EXPECT_GT(StatusWindowFramesDrawn(), frames) << "an unposted change is drawn by the timer";

    // A lost target is drawn again without any change of the values.
    frames = StatusWindowFramesDrawn();
    DiscardStatusWindowTarget();
    Pump([frames] { return StatusWindowFramesDrawn() > frames; });
    EXPECT_GT(StatusWindowFramesDrawn(), frames) << "the frame is drawn again on a new target";

    // Hidden: the timer stops.
    ShowWindow(window, SW_HIDE);
    Pump([] { return false; }, 100);
    ticks = StatusWindowFrameTicks();
    frames = StatusWindowFramesDrawn();
    Pump([] { return false; }, 300);
    EXPECT_EQ(StatusWindowFrameTicks(), ticks) << "no ticks while hidden";
    EXPECT_EQ(StatusWindowFramesDrawn(), frames) << "nothing drawn while hidden";

    // Shown again: drawn again, timer running.
    ShowWindow(window, SW_SHOW);
    Pump([frames, ticks] { return StatusWindowFramesDrawn() > frames && StatusWindowFrameTicks() > ticks; });
    EXPECT_GT(StatusWindowFramesDrawn(), frames) << "shown again, the window is drawn";
    EXPECT_GT(StatusWindowFrameTicks(), ticks) << "shown again, the timer runs";

    DestroyStatusWindow();
    EXPECT_EQ(statusWindow.load(), nullptr) << "no thread may post to a destroyed window";
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
