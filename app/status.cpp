// Storage and initial values of the shared status (see status.h).
#include "app/status.h"

std::mutex statusMutex;

char statusHeadline[kStatusHeadlineSize] = "Connecting...";
char lapTimeText[kLapTextSize] = "--:--.---";
char lapCountText[kLapTextSize] = "Lap: 0";
int serviceState = kServiceNotStarted;
std::wstring serviceStatusLine = L"Initializing...";

std::atomic<AuthState> authState{kAuthUnknown};
std::atomic<bool> uploadsBlocked{false};
SharedText apiKey;

std::atomic<void*> statusWindow{nullptr};
