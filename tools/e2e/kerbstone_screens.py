"""What the end-to-end tests know about Kerbstone's status window: client points of its controls
and the colours found there, and the steps every test repeats (start, find the window, read
the status dot). Client points are device-independent pixels of the 340 x 380 window."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
from kerbstone_e2e import CheckFailed, check, log, near, wait_until  # noqa: E402,F401

TITLE = "Kerbstone Telemetry"
WIDTH, HEIGHT = 340, 380

# Controls (centres of their rectangles).
CLOSE_ICON = (317, 22)
MINIMIZE_ICON = (287, 22)
SETTINGS_ICON = (257, 22)
EXIT_APP_BUTTON = (170, 165)
TO_TRAY_BUTTON = (170, 215)
CANCEL_LINK = (170, 272)
KEY_FIELD = (170, 167)
SAVE_BUTTON = (170, 220)
UPDATE_KEY_BUTTON = (170, 182)
BACK_BUTTON = (170, 327)

# Points whose colour tells the screens apart.
BACKGROUND_POINT = (5, 60)     # outside every panel; under the scrim when a prompt is open
LAP_PANEL_POINT = (25, 115)    # the main screen's lap time panel, inside its rounded corner
STATUS_DOT = (30, 355)         # centre of the main screen's service dot
SAVE_POINT = (170, 202)        # top of "SAVE & VERIFY" (200..240), above the download button
DOWNLOAD_POINT = (170, 243)    # bottom of "DOWNLOAD UPDATE" (205..245), below the save button
DOWNLOAD_BUTTON = (170, 225)
LATER_BOX = (120, 260, 220, 285)  # the update prompt's "LATER" (the shared cancel link)
EXIT_APP_POINT = (70, 150)     # "EXIT APPLICATION", left of its text
TO_TRAY_POINT = (70, 200)      # "MINIMIZE TO TRAY", left of its text
LAP_TIME_BOX = (20, 110, 320, 210)  # where the lap time is drawn

SPINNER_BOX = (155, 225, 186, 256)   # around the settings spinner's centre (170, 240)
RESULT_LINE_BOX = (0, 230, 340, 260)  # the settings screen's result line

BACKGROUND = (23, 23, 31)      # the frame's clear colour
SCRIM = (14, 14, 20)           # the background under a prompt's scrim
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
    """The status window at a known client origin on the screen."""

    def __init__(self, session, left, top):
        self.session, self.left, self.top = session, left, top

    def at(self, point):
        return self.left + point[0], self.top + point[1]

    def click(self, point):
        self.session.click(*self.at(point))

    def pixel(self, shot, point):
        return shot.pixel(*self.at(point))

    def shows(self, shot, point, colour, tolerance=8):
        return near(colour, tolerance)(self.pixel(shot, point))

    def wait_colour(self, point, colour, what, timeout=20, tolerance=8):
        return self.session.wait_pixels(lambda s: self.shows(s, point, colour, tolerance), timeout, what)

    def save(self, path):
        self.session.save_screenshot(path, self.left, self.top, WIDTH, HEIGHT)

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
        left, top, right, bottom = box
        match = near(colour, tolerance)
        return {(x, y) for y in range(top, bottom) for x in range(left, right)
                if match(shot.pixel(self.left + x, self.top + y))}

    def wait_for(self, screen, what, timeout=20):
        return self.session.wait_pixels(lambda s: screen(s), timeout, what)


def find_status_window(session, timeout=30):
    """Waits for the status window on the plain X screen and checks where it sits."""
    window = session.wait_window(TITLE, timeout)
    left, top, width, height = session.window_origin(window)
    check((width, height) == (WIDTH, HEIGHT), f"the status window is {WIDTH} x {HEIGHT} (got {width} x {height})")
    shot = session.screenshot()
    check((left, top) == ((shot.width - WIDTH) // 2, (shot.height - HEIGHT) // 2),
          f"the status window is centred on the {shot.width} x {shot.height} screen (at {left}, {top})")
    return Window(session, left, top)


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
    (session.work_dir / "telemetry_log.txt").unlink(missing_ok=True)
    return config_dir / "iracing_config"
