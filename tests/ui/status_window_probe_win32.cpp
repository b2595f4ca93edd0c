// Shows the real status window in one of its screens so that a script can take screenshots and
// click on it under Wine:
//
//   status_window_probe.exe SCREEN READY_FILE [QUIT_FILE]
//
// SCREEN sets the shared status and the window's state (see Prepare). Once the window has drawn a
// few frames the probe writes READY_FILE with the font families it uses; it ends with code 0 when
// QUIT_FILE appears or the window ends the message loop itself ("EXIT APPLICATION"), and with
// code 3 if nothing happens for a minute. At its end it writes READY_FILE.end with the key input
// and the screen flags.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "service/service_status.h"
#include "tracker/display_texts.h"
#include "ui/status_window.h"
#include "ui/status_window_state.h"

namespace {

const char* readyFile = nullptr;
HWND probeWindow = nullptr;
const char* quitFile = nullptr;
bool readyWritten = false;
unsigned long discardAtTick = 0;  // drop the render target once, as a lost device does
bool discarded = false;
unsigned long framesAtDiscard = 0;
unsigned long ticksAtDiscard = 0;
DWORD startTick = 0;

void SetMainScreen(const char* headline, const char* lapTime, const char* lapCount, ServiceState state) {
    DisplayTexts texts;
    CopyStatusText(texts.headline, headline);
    CopyStatusText(texts.lapTime, lapTime);
    CopyStatusText(texts.lapCount, lapCount);
    PublishDisplayTexts(texts);
    SetServiceState(state);
}

bool Prepare(const std::string& screen) {
    StatusWindowState& s = statusWindowState;
    if (screen == "initial") return true;
    SetMainScreen("Circuit de Spa-Francorchamps", "2:17.342", "Lap: 7", kServiceOnline);
    if (screen == "main") return true;
    if (screen == "main-recreated") {
        discardAtTick = 8;
        return true;
    }
    if (screen == "offline") {
        SetMainScreen("Circuit de Spa-Francorchamps", "2:17.342", "Lap: 7", kServiceOffline);
        return true;
    }
    if (screen == "settings-verifying") {
        s.showSettings = true;
        s.verifying = true;
        return true;
    }
    if (screen == "settings-verified") {
        s.showSettings = true;
        s.settingsMessage = "Verified!";
        s.settingsMessageColor = 0x0080FF00;
        return true;
    }
    if (screen == "settings-failed") {
        s.showSettings = true;
        s.settingsMessage = "Error: API Key is Invalid";
        s.settingsMessageColor = 0x003C3CFF;
        return true;
    }
    if (screen == "exit") {
        s.showExitPrompt = true;
        return true;
    }
    if (screen == "update" || screen == "update-mandatory") {
        s.showUpdatePrompt = true;
        s.latestVersion = "0.4.0";
        s.updateMandatory = screen == "update-mandatory";
        return true;
    }
    if (screen == "key-entry") {
        s.showKeyEntry = true;
        s.keyInput = "ks_live_4f9a2c";
        return true;
    }
    if (screen == "key-entry-empty") {
        s.showKeyEntry = true;
        return true;
    }
    if (screen == "key-entry-long") {
        s.showKeyEntry = true;
        s.keyInput = "ks_live_4f9a2c71d0e84b6fa3c95e1172bd08aa";
        return true;
    }
    return false;
}

bool FileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

void CALLBACK Watch(HWND, UINT, UINT_PTR, DWORD) {
    // An unchanged window presents only its first frame, so readiness counts timer ticks (each
    // builds the current frame) and asks for at least one presented frame.
    const unsigned long ticks = StatusWindowFrameTicks();
    if (discardAtTick != 0 && !discarded && ticks >= discardAtTick && StatusWindowFramesDrawn() >= 1) {
        DiscardStatusWindowTarget();
        discarded = true;
        framesAtDiscard = StatusWindowFramesDrawn();
        ticksAtDiscard = ticks;
    }
    // After a discard, wait for a frame presented with the recreated target.
    const bool drewAfterDiscard = discardAtTick == 0 || (discarded && StatusWindowFramesDrawn() > framesAtDiscard &&
                                                         ticks >= ticksAtDiscard + 10);
    if (!readyWritten && drewAfterDiscard && ticks >= 20 && StatusWindowFramesDrawn() >= 1) {
        readyWritten = true;
        const std::string temp = std::string(readyFile) + ".tmp";
        // The window's place on the screen, for the script's screenshots and clicks.
        RECT rect = {};
        GetWindowRect(probeWindow, &rect);
        if (FILE* f = std::fopen(temp.c_str(), "w")) {
            std::fprintf(f, "window=%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top);
            std::fprintf(f, "frames=%lu\nticks=%lu\nheadline=%s\nlapTime=%s\nbutton=%s\n", StatusWindowFramesDrawn(), ticks,
                         Narrow(StatusWindowFontFamily(TextFormatId::Headline)).c_str(),
                         Narrow(StatusWindowFontFamily(TextFormatId::LapTime)).c_str(),
                         Narrow(StatusWindowFontFamily(TextFormatId::Button)).c_str());
            std::fclose(f);
            MoveFileExA(temp.c_str(), readyFile, MOVEFILE_REPLACE_EXISTING);
        }
    }
    if (quitFile != nullptr && FileExists(quitFile)) PostQuitMessage(0);
    if (GetTickCount() - startTick > 60000) PostQuitMessage(3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !Prepare(argv[1])) {
        std::fprintf(stderr, "usage: status_window_probe SCREEN READY_FILE [QUIT_FILE]\n");
        return 2;
    }
    readyFile = argv[2];
    quitFile = argc > 3 ? argv[3] : nullptr;
    startTick = GetTickCount();

    HWND window = static_cast<HWND>(CreateStatusWindow());
    probeWindow = window;
    if (window == nullptr) {
        std::fprintf(stderr, "status window not created\n");
        return 4;
    }
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetTimer(nullptr, 0, 50, Watch);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DestroyStatusWindow();
    // What the input did, for the script to check.
    const std::string endFile = std::string(readyFile) + ".end";
    if (FILE* f = std::fopen(endFile.c_str(), "w")) {
        const StatusWindowState& s = statusWindowState;
        std::fprintf(f, "keyInput=%s\nshowKeyEntry=%d\nshowSettings=%d\nshowExitPrompt=%d\n", s.keyInput.c_str(),
                     s.showKeyEntry ? 1 : 0, s.showSettings ? 1 : 0, s.showExitPrompt ? 1 : 0);
        std::fclose(f);
    }
    return static_cast<int>(message.wParam);
}
