// Storage of the display texts (see display_texts.h). Made once and never destroyed: the worker
// may still publish while the process exits.
#include "tracker/display_texts.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "types/guarded_value.h"
#include "types/saturating_cast.h"
#include "types/text_encoding.h"

namespace {

GuardedValue<DisplayTexts>& TheDisplayTexts() {
    static GuardedValue<DisplayTexts>* texts = new GuardedValue<DisplayTexts>();
    return *texts;
}

}  // namespace

bool operator==(const DisplayTexts& a, const DisplayTexts& b) {
    return std::strcmp(a.headline, b.headline) == 0 && std::strcmp(a.lapTime, b.lapTime) == 0 &&
           std::strcmp(a.lapCount, b.lapCount) == 0;
}

DisplayTexts ReadDisplayTexts() {
    return TheDisplayTexts().Get();
}

bool PublishDisplayTexts(const DisplayTexts& texts) {
    GuardedValue<DisplayTexts>& shared = TheDisplayTexts();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.value == texts) return false;
    shared.value = texts;
    return true;
}

std::string HeadlineText(const char* ansiName) {
    std::string utf8 = AnsiToUtf8(ansiName);
    // Cut to the headline buffer at a character boundary: never half a character.
    if (utf8.size() >= kStatusHeadlineSize) {
        std::size_t end = kStatusHeadlineSize - 1;
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        utf8.resize(end);
    }
    return utf8;
}

void FormatLapTime(float bestLapTime, char* text, std::size_t capacity) {
    // Times beyond the int range cannot be split into minutes; treat them as no time at all.
    if (!(bestLapTime > 0.0f) || !(bestLapTime < 2147483648.0f)) {
        std::snprintf(text, capacity, "%s", "--:--.---");
        return;
    }
    int minutes = SaturatingInt32(bestLapTime) / 60;
    float seconds = std::fmod(bestLapTime, 60.0f);
    // A remainder just under 60 would print as "60.000"; it is the next whole minute.
    char secondsText[16];
    std::snprintf(secondsText, sizeof secondsText, "%06.3f", static_cast<double>(seconds));
    if (std::strcmp(secondsText, "60.000") == 0) {
        minutes += 1;
        seconds = 0.0f;
    }
    std::snprintf(text, capacity, "%01d:%06.3f", minutes, static_cast<double>(seconds));
}

void FormatLapCount(std::int32_t lap, char* text, std::size_t capacity) {
    std::snprintf(text, capacity, "Lap: %d", static_cast<int>(lap));
}
