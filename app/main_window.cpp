// Portable rules of the hidden main window and of start-up (see main_window.h).
#include "app/main_window.h"

#include "service/service_status.h"

#include <string>

// The menu is built from this table in this order, and its commands are the ones
// RouteMainWindowMessage maps to actions.
const TrayMenuItem kTrayMenuItems[3] = {
    {"Show Kerbstone", IDM_SHOW_WINDOW},
    {"Open lap journal", IDM_OPEN_JOURNAL},
    {"Exit Application", IDM_EXIT_APP},
};

std::string TrayTipText(int serviceState, int waiting, int refused, const std::string& lastLapFate) {
    std::string tip = kTrayTip;
    tip += '\n';
    // Any state besides Online and Offline reads "Connecting", including not started and
    // authenticating.
    tip += serviceState == kServiceOnline ? "Online" : serviceState == kServiceOffline ? "Offline" : "Connecting";
    std::string laps;
    // The waiting count wins over the last lap's fate, and refusals show only beside it: 3 waiting
    // and 1 refused give "3 laps waiting, 1 refused".
    if (waiting > 0) {
        laps = std::to_string(waiting) + (waiting == 1 ? " lap waiting" : " laps waiting");
        if (refused > 0) laps += ", " + std::to_string(refused) + " refused";
    } else if (!lastLapFate.empty()) {
        laps = lastLapFate;
    }
    if (!laps.empty()) tip += " - " + laps;
    for (char& c : tip) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    // 127 bytes leave room for the terminating null in the shell's 128-byte tip field. The cut
    // comes after the replacement, so it cannot split a multi-byte character.
    if (tip.size() > 127) tip.resize(127);
    return tip;
}

MainWindowAction RouteMainWindowMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) {
    if (message == WM_TRAYICON) {
        // wParam is the icon id; there is only one icon.
        if (lParam == kWmRButtonUp) return MainWindowAction::kOpenTrayMenu;
        if (lParam == kWmLButtonUp) return MainWindowAction::kPostShowCommand;
        return MainWindowAction::kNone;
    }
    if (message == kWmCommand) {
        // The command id is in the low word; the high word is dropped.
        const unsigned command = static_cast<unsigned>(wParam & 0xFFFF);
        if (command == IDM_EXIT_APP) return MainWindowAction::kExitApplication;
        if (command == IDM_SHOW_WINDOW) return MainWindowAction::kToggleStatusWindow;
        if (command == IDM_OPEN_JOURNAL) return MainWindowAction::kOpenLapJournal;
        return MainWindowAction::kNone;
    }
    if (message == kWmTimer && wParam == kTrayRetryTimerId) return MainWindowAction::kRetryTrayIcon;
    if (message == kWmTimer && wParam == kTrayTipTimerId) return MainWindowAction::kRefreshTrayTip;
    return MainWindowAction::kNone;
}

InstanceCheck ClassifyInstanceMutex(bool gotHandle, unsigned long lastError) {
    // A handle with ERROR_ALREADY_EXISTS means the mutex was already there. Without a handle, only
    // access denied counts as a running copy, and any other error runs unguarded.
    if (gotHandle) return lastError == kErrorAlreadyExists ? InstanceCheck::kAnotherCopyRuns : InstanceCheck::kFirstCopy;
    return lastError == kErrorAccessDenied ? InstanceCheck::kAnotherCopyRuns : InstanceCheck::kGuardUnavailable;
}

const char* StartupFailureText(StartupFailure failure) {
    switch (failure) {
        case StartupFailure::kVerificationThread:
            return "Kerbstone Telemetry could not start: the API key check could not be started.";
        case StartupFailure::kHiddenWindow:
            return "Kerbstone Telemetry could not start: its tray window could not be created.";
        case StartupFailure::kStatusWindow:
            return "Kerbstone Telemetry could not start: its status window could not be created.";
        case StartupFailure::kWorkerThread:
            return "Kerbstone Telemetry could not start: the telemetry reader could not be started.";
    }
    // Reached only for a value outside the enumerators.
    return "Kerbstone Telemetry could not start.";
}

StartMode ParseStartMode(const char* commandLine) {
    if (commandLine == nullptr) return StartMode::kShowWindow;
    std::string word;
    bool quoted = false;
    bool tray = false;
    auto endWord = [&] {
        if (word == kTraySwitch) tray = true;
        word.clear();
    };
    for (const char* c = commandLine; *c != 0; ++c) {
        if (*c == '"') {
            // Quotes are dropped and toggle whether blanks split words, so both "--tray" in quotes
            // and --tr"ay" match.
            quoted = !quoted;
        } else if (!quoted && (*c == ' ' || *c == '\t')) {
            endWord();
        } else {
            word += *c;
        }
    }
    // The last word has no blank after it and is ended here. Repeated blanks end empty words,
    // which never match.
    endWord();
    return tray ? StartMode::kTrayOnly : StartMode::kShowWindow;
}
