// The worker's display texts, until the worker owns them: the headline, the best lap and the lap
// count, written by the worker under statusMutex and read whole by the painter.
#pragma once

#include <cstddef>
#include <mutex>

#include "types/status_notice.h"

constexpr std::size_t kStatusHeadlineSize = 256;
constexpr std::size_t kLapTextSize = 32;

extern std::mutex& statusMutex;

// Guarded by statusMutex.
extern char statusHeadline[kStatusHeadlineSize];
extern char lapTimeText[kLapTextSize];
extern char lapCountText[kLapTextSize];

// Copies text into one of the fixed status buffers, cutting it to fit and always terminating it.
template <std::size_t N>
void CopyStatusText(char (&buffer)[N], const char* text) {
    std::size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < N; ++i) buffer[i] = text[i];
    buffer[i] = '\0';
}

inline void PostStatusChanged() { NotifyStatusChanged(); }
