// When the status window presents a frame. The window builds its drawing list on every timer tick
// but presents it only when it differs from the one on the screen or when the system has lost
// what was drawn (a repaint request, a lost device, a resize); an unchanged window then costs a
// list comparison a tick instead of a whole redraw. Portable, so the rule is tested natively.
#pragma once

#include "ui/draw_list.h"

// Frames presented on every tick after the window is shown, changed or not. A window that has
// just been mapped can lose its first presents (under Wine the X window and its GL surface appear
// a little after ShowWindow returns, and nothing asks for a repaint then); half a second of frames
// covers that at the cost of a few frames per show.
constexpr int kShowSettleFrames = 30;

struct FramePacer {
    DrawList presented;          // the frame on the screen
    bool repaintNeeded = true;   // the screen no longer holds `presented` (or never did)
    int settleFrames = 0;        // frames still to present unconditionally after a show
    unsigned long framesPresented = 0;
};

// Whether `frame` must be presented: the screen lost its picture or the picture differs.
bool FrameNeedsPresent(const FramePacer& pacer, const DrawList& frame);

// The screen lost its picture (WM_PAINT from the system, a lost device, a resize, shown again).
void RequestRepaint(FramePacer& pacer);

// The window has just been shown: its picture is gone and the next kShowSettleFrames ticks present.
void NoteShown(FramePacer& pacer);

// `frame` is on the screen now. Takes the frame's storage by swapping, so that neither list
// reallocates from tick to tick.
void MarkPresented(FramePacer& pacer, DrawList& frame);
