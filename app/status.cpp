// Storage of the display texts (see status.h).
#include "app/status.h"

std::mutex& statusMutex = *new std::mutex();

char statusHeadline[kStatusHeadlineSize] = "Connecting...";
char lapTimeText[kLapTextSize] = "--:--.---";
char lapCountText[kLapTextSize] = "Lap: 0";
