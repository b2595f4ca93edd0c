// When the status window presents a frame (see frame_pacing.h).
#include "ui/frame_pacing.h"

#include <utility>

// A pending repaint or a remaining settle frame forces a present even when the list matches the
// one on screen; otherwise the whole list is compared, operation by operation.
bool FrameNeedsPresent(const FramePacer& pacer, const DrawList& frame) {
    return pacer.repaintNeeded || pacer.settleFrames > 0 || frame != pacer.presented;
}

void RequestRepaint(FramePacer& pacer) { pacer.repaintNeeded = true; }

void NoteShown(FramePacer& pacer) {
    pacer.repaintNeeded = true;
    pacer.settleFrames = kShowSettleFrames;
}

// The swap leaves the caller's list holding the previously presented frame, so that list must be
// rebuilt before it is compared again.
void MarkPresented(FramePacer& pacer, DrawList& frame) {
    if (pacer.settleFrames > 0) --pacer.settleFrames;
    std::swap(pacer.presented, frame);
    pacer.repaintNeeded = false;
    ++pacer.framesPresented;
}
