// The hidden window's and tray's rules: which mouse messages and commands act, the menu, the icon
// record, the single-instance outcome, start-up failures and the start mode.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "service/service_status.h"
#include "ui/status_window.h"

namespace {

// One routing expectation: the message and its two parameters go into RouteMainWindowMessage and
// `expected` is the action it must return; `what` names the case when it fails.
struct RouteCase {
    const char* what;
    unsigned message;
    std::uint64_t wParam;
    std::int64_t lParam;
    MainWindowAction expected;
};

// Mouse and context-menu message numbers that must never act, written out here so the cases can
// put them into lParam as a tray notification would.
constexpr std::int64_t kMouseMove = 0x200, kLButtonDown = 0x201, kLButtonDblClk = 0x203, kRButtonDown = 0x204,
                       kRButtonDblClk = 0x206, kContextMenu = 0x7B;

// A tray notification acts only when lParam is exactly the left or right button release; wParam is
// not looked at (icon id 7 still posts the show command). The packed case gives lParam 0x10000 |
// kWmRButtonUp, whose low word is a release, yet it routes to kNone, so the whole lParam is
// compared, not its low word.
TEST(MainWindowRouting, OnlyButtonReleasesOverTheIconAct) {
    const RouteCase cases[] = {
        {"right release opens the menu", WM_TRAYICON, 1, kWmRButtonUp, MainWindowAction::kOpenTrayMenu},
        {"left release posts the show command", WM_TRAYICON, 1, kWmLButtonUp, MainWindowAction::kPostShowCommand},
        {"icon id is not examined", WM_TRAYICON, 7, kWmLButtonUp, MainWindowAction::kPostShowCommand},
        {"move", WM_TRAYICON, 1, kMouseMove, MainWindowAction::kNone},
        {"left press", WM_TRAYICON, 1, kLButtonDown, MainWindowAction::kNone},
        {"right press", WM_TRAYICON, 1, kRButtonDown, MainWindowAction::kNone},
        {"left double click", WM_TRAYICON, 1, kLButtonDblClk, MainWindowAction::kNone},
        {"right double click", WM_TRAYICON, 1, kRButtonDblClk, MainWindowAction::kNone},
        {"context menu notification", WM_TRAYICON, 1, kContextMenu, MainWindowAction::kNone},
        // A release packed with an icon id in the high word is not the plain notification we ask for.
        {"packed release", WM_TRAYICON, 1, (1LL << 16) | kWmRButtonUp, MainWindowAction::kNone},
        // The same mouse numbers as a plain message, not as a tray notification.
        {"plain right release", kWmRButtonUp, 0, 0, MainWindowAction::kNone},
        {"status change is not ours", WM_STATUS_CHANGED, 0, kWmLButtonUp, MainWindowAction::kNone},
    };
    // Streaming `what` after each check names the failing row, since all rows share one loop.
    for (const RouteCase& c : cases) EXPECT_EQ(RouteMainWindowMessage(c.message, c.wParam, c.lParam), c.expected) << c.what;
}

// Only the low 16 bits of wParam pick the command: (1 << 16) | IDM_EXIT_APP still exits, while
// IDM_EXIT_APP << 16 has a low word of 0 and, like a dismissed menu's 0, does nothing.
TEST(MainWindowRouting, CommandsAreReadFromTheLowWord) {
    const RouteCase cases[] = {
        {"exit", kWmCommand, IDM_EXIT_APP, 0, MainWindowAction::kExitApplication},
        {"show", kWmCommand, IDM_SHOW_WINDOW, 0, MainWindowAction::kToggleStatusWindow},
        // Menus send notification code 0 in the high word, accelerators 1: both are the command.
        {"exit with a high word", kWmCommand, (1u << 16) | IDM_EXIT_APP, 0, MainWindowAction::kExitApplication},
        {"show with a high word", kWmCommand, (1u << 16) | IDM_SHOW_WINDOW, 0,
         MainWindowAction::kToggleStatusWindow},
        {"unknown command", kWmCommand, 1004, 0, MainWindowAction::kNone},
        {"dismissed menu", kWmCommand, 0, 0, MainWindowAction::kNone},
        {"a command number in the high word only", kWmCommand, std::uint64_t{IDM_EXIT_APP} << 16, 0,
         MainWindowAction::kNone},
    };
    for (const RouteCase& c : cases) EXPECT_EQ(RouteMainWindowMessage(c.message, c.wParam, c.lParam), c.expected) << c.what;
}

// The retry timer's id routes to the retry; an id one past the tip timer's routes to nothing, so
// unknown timers are ignored (the tip timer itself is checked at the end of the menu test).
TEST(MainWindowRouting, EachTimerToItsAction) {
    EXPECT_EQ(RouteMainWindowMessage(kWmTimer, kTrayRetryTimerId, 0), MainWindowAction::kRetryTrayIcon);
    EXPECT_EQ(RouteMainWindowMessage(kWmTimer, kTrayTipTimerId + 1, 0), MainWindowAction::kNone);
}

// Pins the menu's order, texts and command numbers, then routes each item's number so a renumbered
// command cannot silently reach the wrong action.
TEST(TrayMenu, ShowsFirstThenTheJournalThenExit) {
    ASSERT_EQ(std::size(kTrayMenuItems), 3u);
    EXPECT_STREQ(kTrayMenuItems[0].text, "Show Kerbstone");
    EXPECT_EQ(kTrayMenuItems[0].command, 1002u);
    EXPECT_STREQ(kTrayMenuItems[1].text, "Open lap journal");
    EXPECT_EQ(kTrayMenuItems[1].command, 1003u);
    EXPECT_STREQ(kTrayMenuItems[2].text, "Exit Application");
    EXPECT_EQ(kTrayMenuItems[2].command, 1001u);
    // Each item's command is routed to the action its text promises.
    EXPECT_EQ(RouteMainWindowMessage(kWmCommand, kTrayMenuItems[0].command, 0), MainWindowAction::kToggleStatusWindow);
    EXPECT_EQ(RouteMainWindowMessage(kWmCommand, kTrayMenuItems[1].command, 0), MainWindowAction::kOpenLapJournal);
    EXPECT_EQ(RouteMainWindowMessage(kWmCommand, kTrayMenuItems[2].command, 0), MainWindowAction::kExitApplication);
    EXPECT_EQ(RouteMainWindowMessage(kWmTimer, kTrayTipTimerId, 0), MainWindowAction::kRefreshTrayTip);
}

// The tip is the title, a newline, then the state; with laps waiting the counts replace the lap's
// fate ("3 laps waiting", singular for 1, refused added after a comma), and with none waiting the
// fate follows the state after " - ".
TEST(TrayTip, ServiceStateAndTheLapsFate) {
    struct Case {
        int state, waiting, refused;
        const char* fate;
        const char* tip;
    } cases[] = {
        {kServiceConnecting, 0, 0, "", "Kerbstone Telemetry\nConnecting"},
        {kServiceOnline, 0, 0, "Lap 12 sent 14:02", "Kerbstone Telemetry\nOnline - Lap 12 sent 14:02"},
        {kServiceOffline, 3, 0, "Lap 12 sent 14:02", "Kerbstone Telemetry\nOffline - 3 laps waiting"},
        {kServiceOnline, 1, 2, "", "Kerbstone Telemetry\nOnline - 1 lap waiting, 2 refused"},
        {kServiceOnline, 0, 1, "Lap 4 refused (HTTP 400)", "Kerbstone Telemetry\nOnline - Lap 4 refused (HTTP 400)"},
    };
    for (const Case& c : cases) EXPECT_EQ(TrayTipText(c.state, c.waiting, c.refused, c.fate), c.tip);
    // A 300-character fate is cut so the whole tip is 127 characters, leaving the 128th byte of
    // the shell's field for the terminator.
    EXPECT_EQ(TrayTipText(kServiceOnline, 0, 0, std::string(300, 'x')).size(), 127u) << "cut to the shell's field";
}

// A constexpr string comparison, so the tip text can be checked in a static_assert: it stops at
// the first difference or at the end of `a`, and the strings match only if both stopped on the
// same byte.
constexpr bool SameText(const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// The tray icon's record as the shell is given it, fixed when the program is compiled.
static_assert(kTrayIconId == 1u, "the icon's id");
static_assert(kTrayIconFlags == 7u, "NIF_MESSAGE | NIF_ICON | NIF_TIP");
static_assert(kTrayIconResource == IDI_KERBSTONE, "the icon the resource script declares");
static_assert(SameText(kTrayTip, "Kerbstone Telemetry"), "the tip");
// The tip must fit NOTIFYICONDATAA's 128-byte szTip with its terminator.
static_assert(sizeof kTrayTip <= 128, "the tip fits szTip");
// A failed start must exit with a nonzero code so a caller can tell it from a clean exit.
static_assert(kStartupFailedExitCode != 0, "a failed start is told from a clean exit");

// With a handle, only error 183 means another copy; any other error code is ignored. Without a
// handle, only access denied (5) counts as another copy, and every other code, 183 included, means
// the guard cannot be held.
TEST(InstanceGuard, ReadsTheMutexOutcome) {
    struct Case {
        bool gotHandle;
        unsigned long lastError;
        InstanceCheck expected;
    } cases[] = {
        {true, 0, InstanceCheck::kFirstCopy},
        {true, 183, InstanceCheck::kAnotherCopyRuns},    // ERROR_ALREADY_EXISTS
        {false, 5, InstanceCheck::kAnotherCopyRuns},     // ERROR_ACCESS_DENIED: another user's copy
        {false, 8, InstanceCheck::kGuardUnavailable},    // ERROR_NOT_ENOUGH_MEMORY
        {false, 183, InstanceCheck::kGuardUnavailable},  // no handle to hold: cannot be guarded
        {true, 5, InstanceCheck::kFirstCopy},            // a stale error code beside a fresh handle
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyInstanceMutex(c.gotHandle, c.lastError), c.expected) << c.gotHandle << " " << c.lastError;
}

// Every failure text starts with the same 37-character prefix, and no two steps share a text, so
// the message alone tells which step failed.
TEST(StartupFailure, EachStepHasItsOwnMessage) {
    const StartupFailure all[] = {StartupFailure::kVerificationThread, StartupFailure::kHiddenWindow,
                                  StartupFailure::kStatusWindow, StartupFailure::kWorkerThread};
    for (StartupFailure a : all) {
        EXPECT_EQ(std::strncmp(StartupFailureText(a), "Kerbstone Telemetry could not start: ", 37), 0);
        for (StartupFailure b : all) {
            if (a != b) {
                EXPECT_STRNE(StartupFailureText(a), StartupFailureText(b));
            }
        }
    }
}

// Tray mode needs "--tray" as a whole, case-sensitive word separated by spaces or tabs; quotes
// around the switch alone still count, but a quoted argument containing a blank, or an unclosed
// quote, makes it part of one larger word.
TEST(StartMode, OnlyTheTraySwitchAsAWholeWordStartsInTheTray) {
    struct Case {
        const char* commandLine;
        StartMode expected;
    };
    const Case cases[] = {
        {nullptr, StartMode::kShowWindow},
        {"", StartMode::kShowWindow},
        {"--tray", StartMode::kTrayOnly},
        {"  --tray  ", StartMode::kTrayOnly},
        {"\t--tray", StartMode::kTrayOnly},
        {"\"--tray\"", StartMode::kTrayOnly},
        {"--other --tray", StartMode::kTrayOnly},
        {"--tray --other", StartMode::kTrayOnly},
        {"--traybar", StartMode::kShowWindow},
        {"x--tray", StartMode::kShowWindow},
        {"--TRAY", StartMode::kShowWindow},
        {"-tray", StartMode::kShowWindow},
        {"/tray", StartMode::kShowWindow},
        // A quoted argument with a blank is one word, not the switch.
        {"\"a --tray\"", StartMode::kShowWindow},
        {"\"unclosed --tray", StartMode::kShowWindow},
    };
    // A null command line is printed as "(null)" because streaming a null char pointer is
    // undefined behaviour.
    for (const Case& c : cases) {
        EXPECT_EQ(ParseStartMode(c.commandLine), c.expected) << (c.commandLine ? c.commandLine : "(null)");
    }
}

}  // namespace
