"""What the end-to-end tests know about Kerbstone's status window: client points of its controls
and the colours found there, and the steps every test repeats (start, find the window, read
the status dot). Client points are device-independent pixels of the window, taken from the
window's own layout table and size (ui/status_window_layout.h), so they cannot drift from what the
program draws and hit-tests."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "e2e"))
from kerbstone_e2e import CheckFailed, check, log, near, wait_until  # noqa: E402,F401

TITLE = "Kerbstone Telemetry"

LAYOUT_HEADER = ROOT / "ui" / "status_window_layout.h"


def read_window_size(path=LAYOUT_HEADER):
    """kStatusWindowWidth and kStatusWindowHeight as the layout header states them."""
    text = pathlib.Path(path).read_text()
    size = []
    for name in ("kStatusWindowWidth", "kStatusWindowHeight"):
        m = re.search(rf"^constexpr int {name} = (\d+);", text, re.M)
        if not m:
            raise ValueError(f"{path}: no {name}")
        size.append(int(m.group(1)))
    return tuple(size)


WIDTH, HEIGHT = read_window_size()
_ROW = re.compile(r"^constexpr LayoutBox k(\w+)\{Across::(Left|Centre|Right|Stretch), "
                  r"(-?\d+), (-?\d+), (-?\d+), (-?\d+)\};")


def read_layout(path=LAYOUT_HEADER, width=WIDTH):
    """The layout table's boxes as client rectangles (left, top, right, bottom) by name. A row that
    does not have the table's one-line form is an error, not a silently missing control."""
    boxes = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.startswith("constexpr LayoutBox"):
            continue
        m = _ROW.match(line)
        if not m:
            raise ValueError(f"{path}: a layout row not in the table's form: {line}")
        name, across = m.group(1), m.group(2)
        left, top, right, bottom = (int(m.group(i)) for i in range(3, 7))
        origin = {"Left": 0, "Centre": width // 2, "Right": width, "Stretch": 0}[across]
        right_origin = width if across == "Stretch" else origin
        boxes[name] = (origin + left, top, right_origin + right, bottom)
    if not boxes:
        raise ValueError(f"{path}: no layout rows")
    return boxes


LAYOUT = read_layout()


def centre(name):
    left, top, right, bottom = LAYOUT[name]
    return (left + right) // 2, (top + bottom) // 2


# Controls (centres of their rectangles).
CLOSE_ICON = centre("CloseIcon")
MINIMIZE_ICON = centre("MinimizeIcon")
SETTINGS_ICON = centre("SettingsIcon")
EXIT_APP_BUTTON = centre("ExitAppButton")
TO_TRAY_BUTTON = centre("ToTrayButton")
CANCEL_LINK = centre("CancelLink")
KEY_FIELD = centre("KeyField")
SAVE_BUTTON = centre("SaveButton")
UPDATE_KEY_BUTTON = centre("UpdateKeyButton")
BACK_BUTTON = centre("BackButton")
DOWNLOAD_BUTTON = centre("DownloadButton")

# Points whose colour tells the screens apart.
BACKGROUND_POINT = (5, 60)     # outside every panel; under the scrim when a prompt is open
LAP_PANEL_POINT = (LAYOUT["LapPanel"][0] + 5, LAYOUT["LapPanel"][1] + 5)  # inside its rounded corner
STATUS_DOT = centre("StatusDot")
# "SAVE & VERIFY" and "DOWNLOAD UPDATE" overlap: a point in the save button above the download
# button is green only in the key prompt, one in the download button below the save button only
# in the update prompt.
SAVE_POINT = (SAVE_BUTTON[0], LAYOUT["SaveButton"][1] + 2)
DOWNLOAD_POINT = (DOWNLOAD_BUTTON[0], LAYOUT["DownloadButton"][3] - 2)
LATER_BOX = LAYOUT["CancelLink"]  # the update prompt's "LATER" (the shared cancel link)
EXIT_APP_POINT = (LAYOUT["ExitAppButton"][0] + 10, LAYOUT["ExitAppButton"][1] + 5)  # left of its text
TO_TRAY_POINT = (LAYOUT["ToTrayButton"][0] + 10, LAYOUT["ToTrayButton"][1] + 5)
LAP_TIME_BOX = LAYOUT["LapPanel"]  # where the lap time is drawn

_HUB = centre("SpinnerHub")
SPINNER_BOX = (_HUB[0] - 15, _HUB[1] - 15, _HUB[0] + 16, _HUB[1] + 16)  # around the spinner's centre
RESULT_LINE_BOX = LAYOUT["ResultLine"]  # the settings screen's result line

BACKGROUND = (23, 23, 31)      # the frame's clear colour
SCRIM = (14, 14, 20)           # the background under a prompt's scrim
SETTINGS_BACKDROP = (18, 18, 23)  # the background under the settings screen's backdrop
PANEL = (36, 36, 46)
DOT_GREY = (140, 140, 153)
DOT_GREEN = (0, 255, 128)
DOT_RED = (255, 77, 77)
SAVE_GREEN = (0, 153, 76)
EXIT_RED = (204, 26, 26)
TRAY_BLUE = (26, 89, 153)
SPINNER = (0, 178, 255)
RESULT_GREEN = (0, 255, 128)   # "Verified!"


class Window:
    """The status window at a known client origin on the screen. scale is the monitor's DPI over
    96: the window draws its device-independent layout that much larger."""

    def __init__(self, session, left, top, scale=1.0):
        self.session, self.left, self.top, self.scale = session, left, top, scale

    def at(self, point):
        return self.left + int(point[0] * self.scale), self.top + int(point[1] * self.scale)

    def click(self, point):
        self.session.click(*self.at(point))

    def pixel(self, shot, point):
        return shot.pixel(*self.at(point))

    def shows(self, shot, point, colour, tolerance=8):
        return near(colour, tolerance)(self.pixel(shot, point))

    def wait_colour(self, point, colour, what, timeout=20, tolerance=8):
        return self.session.wait_pixels(lambda s: self.shows(s, point, colour, tolerance), timeout, what)

    def save(self, path):
        self.session.save_screenshot(path, self.left, self.top, *self.size())

    def size(self):
        return round(WIDTH * self.scale), round(HEIGHT * self.scale)

    def exit_through_prompt(self, program, prompt="the exit prompt",
                            ended="EXIT APPLICATION ends the program with exit code 0"):
        """Close icon, then "EXIT APPLICATION": the program must end with exit code 0."""
        self.click(CLOSE_ICON)
        self.wait_for(self.exit_prompt, prompt)
        self.click(EXIT_APP_BUTTON)
        check(program.wait_exit(15) == 0, ended)

    # Screens and prompts, told apart by their colours.
    def main_screen(self, shot):
        return self.shows(shot, BACKGROUND_POINT, BACKGROUND) and self.shows(shot, LAP_PANEL_POINT, PANEL)

    def settings_screen(self, shot):
        return self.shows(shot, BACKGROUND_POINT, SETTINGS_BACKDROP)

    def key_prompt(self, shot):
        return (self.shows(shot, BACKGROUND_POINT, SCRIM) and self.shows(shot, SAVE_POINT, SAVE_GREEN, 30)
                and not self.shows(shot, DOWNLOAD_POINT, SAVE_GREEN, 30))

    def update_prompt(self, shot):
        return self.shows(shot, BACKGROUND_POINT, SCRIM) and self.shows(shot, DOWNLOAD_POINT, SAVE_GREEN, 30)

    def exit_prompt(self, shot):
        # The buttons have a lighter or darker hover colour: tell them by their hue.
        red = self.pixel(shot, EXIT_APP_POINT)
        blue = self.pixel(shot, TO_TRAY_POINT)
        return (self.shows(shot, BACKGROUND_POINT, SCRIM) and red[0] > red[1] + 100 and red[0] > red[2] + 100
                and blue[2] > blue[0] + 60 and blue[2] > blue[1] + 30)

    def pixels_in(self, shot, box, colour, tolerance=40):
        """Client points of the box whose colour is near colour (text edges are blended)."""
        left, top, right, bottom = (int(v * self.scale) for v in box)
        match = near(colour, tolerance)
        return {(x, y) for y in range(top, bottom) for x in range(left, right)
                if match(shot.pixel(self.left + x, self.top + y))}

    def wait_for(self, screen, what, timeout=20):
        return self.session.wait_pixels(lambda s: screen(s), timeout, what)


def find_status_window(session, timeout=30, dpi=96, program=None):
    """Waits for the status window on the plain X screen and checks its size at the DPI and where
    it sits. program: the copy just started, whose window this is (see Session.wait_first_window);
    None for a window that an earlier copy shows."""
    window = (session.wait_first_window(program, TITLE, timeout) if program is not None
              else session.wait_window(TITLE, timeout))
    left, top, width, height = session.window_origin(window)
    found = Window(session, left, top, dpi / 96)
    want_w, want_h = found.size()
    check((width, height) == (want_w, want_h),
          f"the status window is {want_w} x {want_h} at {dpi} DPI (got {width} x {height})")
    shot = session.screenshot()
    check((left, top) == ((shot.width - want_w) // 2, (shot.height - want_h) // 2),
          f"the status window is centred on the {shot.width} x {shot.height} screen (at {left}, {top})")
    return found


def set_display_dpi(session, dpi):
    """The prefix's display DPI (LogPixels). Programs read it when they start, so this comes
    before the first start; it holds for the whole prefix, which therefore is the test's own."""
    out = session.wine("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                       "/d", str(dpi), "/f")
    check(out.returncode == 0, f"the prefix's LogPixels is set to {dpi}")


def status_window_visible(session):
    return bool(session.find_windows(TITLE))


def write_key(session, key):
    """The configuration file as the program writes it, for a start with a saved key."""
    config = session.roaming_appdata() / "Kerbstone" / "iracing_config"
    config.parent.mkdir(parents=True, exist_ok=True)
    config.write_bytes(f"API_Key={key}".encode())
    return config


def clear_program_files(session):
    """No configuration file and no log: the program's first start."""
    config_dir = session.roaming_appdata() / "Kerbstone"
    for name in ("iracing_config",):
        (config_dir / name).unlink(missing_ok=True)
    session.forget_program_data()
    return config_dir / "iracing_config"
