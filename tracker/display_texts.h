// The three texts the worker shows on the main screen: the headline (the circuit, or what the
// worker is waiting for), the best clean lap and the lap count. The worker publishes them whole
// and the status window reads them whole, so a frame never mixes two publications.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t kStatusHeadlineSize = 256;
constexpr std::size_t kLapTextSize = 32;

// UTF-8, each cut to its buffer and terminated.
struct DisplayTexts {
    char headline[kStatusHeadlineSize] = "Connecting...";
    char lapTime[kLapTextSize] = "--:--.---";
    char lapCount[kLapTextSize] = "Lap: 0";
};

bool operator==(const DisplayTexts& a, const DisplayTexts& b);
inline bool operator!=(const DisplayTexts& a, const DisplayTexts& b) { return !(a == b); }

// The latest publication, copied whole; the initial texts until the worker publishes.
DisplayTexts ReadDisplayTexts();

// Replaces the texts whole. Returns false, and changes nothing, when they are the ones already
// shown: the caller then has no reason to wake the window.
bool PublishDisplayTexts(const DisplayTexts& texts);

// The circuit's name (ANSI code page) as the UTF-8 headline the window draws, cut at a character
// boundary to fit the headline's buffer.
std::string HeadlineText(const char* ansiName);

// Formats a best lap time as "%01d:%06.3f" (minutes, seconds), or "--:--.---" when there is none.
void FormatLapTime(float bestLapTime, char* text, std::size_t capacity);

// "Lap: %d".
void FormatLapCount(std::int32_t lap, char* text, std::size_t capacity);

// Copies text into one of the fixed text buffers, cutting it to fit and always terminating it.
template <std::size_t N>
void CopyStatusText(char (&buffer)[N], const char* text) {
    std::size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < N; ++i) buffer[i] = text[i];
    buffer[i] = '\0';
}
