// The status window's Windows layer under Wine: font families, window creation and the frame
// timer drawing frames.
#include <windows.h>

#include <dwrite.h>
#include <gtest/gtest.h>

#include "app/status.h"
#include "ui/status_window.h"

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

TEST(StatusWindow, CreatedHiddenCentredTopmostAndDrawsFrames) {
    HWND window = static_cast<HWND>(CreateStatusWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(statusWindow.load(), window);
    EXPECT_FALSE(IsWindowVisible(window));
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    EXPECT_STREQ(className, "StatWndV13");
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 340);
    EXPECT_EQ(rect.bottom - rect.top, 380);
    EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - 340) / 2);
    EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - 380) / 2);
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

    ShowWindow(window, SW_SHOW);
    const unsigned long before = StatusWindowFramesDrawn();
    const DWORD start = GetTickCount();
    MSG message;
    while (StatusWindowFramesDrawn() < before + 10 && GetTickCount() - start < 20000) {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        Sleep(1);
    }
    EXPECT_GE(StatusWindowFramesDrawn(), before + 10) << "the frame timer repaints the window";
    EXPECT_FALSE(StatusWindowFontFamily(TextFormatId::LapTime).empty());

    DestroyStatusWindow();
    EXPECT_EQ(statusWindow.load(), nullptr) << "no thread may post to a destroyed window";
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
