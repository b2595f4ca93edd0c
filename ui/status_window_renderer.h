// The status window's Direct2D and DirectWrite renderer: the drawing resources, the font
// fallback and the executor of the portable drawing list (screens.cpp). Windows only; the window
// procedure (status_window_win32.cpp) decides when to draw and hands over the frame.
//
//  - Device-independent resources (the two factories, the eight text formats) are created once.
//  - Device resources (the render target and its five brushes) are created when a frame first
//    needs them and discarded when Direct2D reports a lost target; the next frame makes them again.
//  - Font families missing from the system collection are replaced by an installed one, because
//    DirectWrite draws nothing at all for a missing family (Wine, Proton).
// Everything here runs on the UI thread.
#pragma once

#include <string>

#include "ui/draw_list.h"

// The factories and the eight text formats. False when one cannot be made now; drawing tries
// again before each frame.
bool CreateDeviceIndependentResources();

enum class RenderOutcome {
    Presented,   // the frame is on the screen
    Skipped,     // a resource could not be created: nothing drawn, try again later
    TargetLost,  // the device was lost: the target is discarded, draw the frame again
};

// Draws the frame, in device-independent pixels, into the window (an HWND) at the window's DPI
// and presents it.
RenderOutcome RenderFrame(void* window, const DrawList& frame, float dpi);

// The window's client area changed size.
void ResizeRenderTarget(unsigned width, unsigned height);

// Drops the render target and its brushes, as a lost device does.
void DiscardDeviceResources();

// Releases every drawing resource; the next frame makes them again.
void ReleaseRenderer();

// The family a text format was created with (empty while the format does not exist).
std::wstring RendererFontFamily(TextFormatId format);

// The wanted family when the system has it, else an installed stand-in (empty if DirectWrite is
// unavailable).
std::wstring RendererFamilyFor(const wchar_t* wanted);
