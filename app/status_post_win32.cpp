// Win32 side of PostStatusChanged: the only window call other threads make.
#include <windows.h>

#include "app/status.h"

void PostStatusChanged() {
    HWND window = static_cast<HWND>(statusWindow.load());
    if (window != nullptr) PostMessageA(window, WM_STATUS_CHANGED, 0, 0);
}
