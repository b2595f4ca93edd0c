"""One live run of the real program: Kerbstone.exe under Wine beside the simulator stand-in playing
a scenario and the service stand-in recording what arrives. Used by the demo (scripts/demo.sh) and
by the acceptance suite (tests/acceptance).

The run reuses the shared helpers: tools/wine/wine-env.sh for the prefix and its Xvfb display,
tools/service_standin/run_standin.sh for certificates, their trust and the stand-in, and the
end-to-end library tools/e2e/kerbstone_e2e.py for programs, clicks and screenshots.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tools" / "e2e"))
import kerbstone_e2e as e2e  # noqa: E402

RUN_STANDIN = ROOT / "tools" / "service_standin" / "run_standin.sh"
WINE_ENV = ROOT / "tools" / "wine" / "wine-env.sh"

# The status window's points and colours are shared with the end-to-end tests.
from kerbstone_screens import (  # noqa: E402,F401  (re-exported for the demo)
    BACK_BUTTON, BACKGROUND_POINT, CANCEL_LINK, CLOSE_ICON, DOT_GREEN, DOT_GREY, DOT_RED,
    EXIT_APP_BUTTON, HEIGHT, SAVE_GREEN, SCRIM, SETTINGS_ICON, STATUS_DOT, TITLE, TO_TRAY_BUTTON, WIDTH,
    Window)


def build_service_port(build):
    """The port a build tree's program sends its requests to: the KERBSTONE_SERVICE_PORT entry of
    the tree's CMake cache, where the build set it."""
    cache = pathlib.Path(build) / "CMakeCache.txt"
    for line in cache.read_text().splitlines():
        name, _, value = line.partition("=")
        if name.split(":", 1)[0] == "KERBSTONE_SERVICE_PORT":
            return int(value)
    raise SystemExit(f"{cache} sets no KERBSTONE_SERVICE_PORT")


class StatusWindow(Window):
    """The status window at its place on the screen; the screens are told apart by the shared
    checks of kerbstone_screens, to which the live run adds an open prompt and the dot's state."""

    def prompt_open(self, shot):
        return self.shows(shot, BACKGROUND_POINT, SCRIM)

    def dot(self, shot):
        """The main screen's service dot: "grey", "green", "red" or None (hidden or other)."""
        for name, colour in (("grey", DOT_GREY), ("green", DOT_GREEN), ("red", DOT_RED)):
            if self.shows(shot, STATUS_DOT, colour, 10):
                return name
        return None

    def wait_for(self, predicate, what, timeout=30):
        return self.session.wait_pixels(predicate, timeout, what)


class LiveRun:
    """Everything one run starts, stopped again by close() (also after a failure)."""

    def __init__(self, state, work, program, sim, importer, user_display=None, port=None, own_state=False):
        self.state = pathlib.Path(state).resolve()
        self.work = pathlib.Path(work).resolve()
        self.program_exe = pathlib.Path(program).resolve()
        self.sim_exe = pathlib.Path(sim).resolve()
        self.importer = pathlib.Path(importer).resolve()
        self.user_display = user_display
        # The service port the program was built for (None: KERBSTONE_SERVICE_PORT from the
        # environment, as CTest sets it).
        self.port = port
        # The prefix and its display belong to this run alone (an acceptance slot): whatever an
        # earlier run left of them is stopped first, and everything is stopped at the end.
        self.own_state = own_state
        self.service_dir = self.work / "service"
        self.requests_file = self.service_dir / "requests.jsonl"
        self.script_file = self.service_dir / "script.json"
        self.sim_record = self.work / "scenario.jsonl"
        # A copy of the program's log (which it writes to %LOCALAPPDATA%\\Kerbstone in the prefix),
        # left in the work folder when the run ends, for the reader of a test's output.
        self.log_copy = self.work / "telemetry_log.txt"
        self.session = None
        self.program = None
        self.sim = None
        self.window = None
        self.service_running = False

    # ---- set-up ----------------------------------------------------------------------------

    def open(self):
        self.work.mkdir(parents=True, exist_ok=True)
        for stale in (self.sim_record, self.log_copy, self.requests_file):
            stale.unlink(missing_ok=True)
        self.service_dir.mkdir(parents=True, exist_ok=True)
        if self.own_state:
            subprocess.run([str(WINE_ENV), "stop", str(self.state)], check=True)
        self.session = e2e.Session(self.state, self.work, own_state=self.own_state)
        # What an earlier run left that the session's own clean-up cannot remove: a folder made
        # immutable, and the refused laps.
        unlock_tree(self.kerbstone_dir())
        subprocess.run(["rm", "-rf", str(self.kerbstone_dir() / "outbox")], check=True)
        # The test CA in the prefix's Root store (once per prefix and CA).
        subprocess.run([str(RUN_STANDIN), "trust", str(self.state), str(self.importer)], check=True,
                       stdout=subprocess.DEVNULL)
        if self.user_display:
            # The program goes on the user's screen: Wine's own processes were started on the
            # prefix's Xvfb display, so stop them (and that display) and let the next Wine
            # program start them again on the user's.
            subprocess.run([str(WINE_ENV), "stop", str(self.state)], check=True)
            self.session.env["DISPLAY"] = self.user_display
        return self

    def kerbstone_dir(self):
        """%LOCALAPPDATA%\\Kerbstone: the log, the outbox and the lap journal."""
        return self.session.data_folder()

    def outbox_dir(self):
        return self.kerbstone_dir() / "outbox"

    def outbox_files(self):
        """{path relative to the outbox, with "/": bytes} of every file in the outbox and below it."""
        root = self.outbox_dir()
        if not root.is_dir():
            return {}
        files = {}
        for path in sorted(root.rglob("*")):
            if path.is_file():
                try:
                    files[path.relative_to(root).as_posix()] = path.read_bytes()
                except OSError:
                    pass
        return files

    def set_script(self, script):
        """Replaces the service stand-in's reply script, whole: the stand-in may read it at any moment."""
        tmp = self.script_file.with_suffix(".tmp")
        tmp.write_text(json.dumps(script))
        tmp.replace(self.script_file)

    def service_changes(self):
        """The changes the stand-in applied: {"time", "listening", "script"} each."""
        return e2e.read_jsonl(str(self.requests_file) + ".service")

    def config_file(self):
        return self.session.roaming_appdata() / "Kerbstone" / "iracing_config"

    def write_key(self, key):
        """The configuration file as the program writes it: one line, "API_Key=" and the key."""
        path = self.config_file()
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"API_Key=" + key.encode("ascii"))

    def remove_key(self):
        self.config_file().unlink(missing_ok=True)

    def start_service(self, script=None):
        """Starts the service stand-in with a reply script (dict; None: the default replies)."""
        self.set_script(script or {})
        args = [str(RUN_STANDIN), "start", str(self.service_dir), str(self.state), "--script", str(self.script_file)]
        if self.port:
            args += ["--port", str(self.port)]
        subprocess.run(args, check=True)
        self.service_running = True

    def stop_service(self):
        if self.service_running:
            subprocess.run([str(RUN_STANDIN), "stop", str(self.service_dir)], check=False)
            self.service_running = False

    # ---- the program -----------------------------------------------------------------------

    def _start_windows(self, exe, args, name):
        """Starts a Windows program in the prefix. As root it runs at a raised priority: the
        stand-in paces rows at a steady rate and the program calls any 32 ms without a new row a
        disconnection, which a busy machine must not cause by holding either of them off the
        processor."""
        nice = ["nice", "-n", "-10"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []

        def start():
            return subprocess.Popen([*nice, "wine", str(exe), *args], env=self.session.env, cwd=self.work,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        program = e2e.Program(self.session, name, start(), start)
        self.session._processes.append(program)
        self.session.images.add(pathlib.Path(exe).resolve())
        return program

    def start_program(self):
        self.program = self._start_windows(self.program_exe, [], "Kerbstone.exe")
        window = self.session.wait_first_window(self.program, TITLE, 60)
        left, top, width, height = self.session.window_origin(window)
        e2e.check((width, height) == (WIDTH, HEIGHT),
                  f"the status window is {WIDTH} x {HEIGHT} (got {width} x {height})")
        self.window = StatusWindow(self.session, left, top)
        return self.window

    def wait_verified(self, timeout=40):
        """Waits for the green dot: the key check with the service has ended "Online"."""
        return self.window.wait_for(lambda s: self.window.main_screen(s) and self.window.dot(s) == "green",
                                    "the green service dot (key verified)", timeout)

    def start_sim(self, scenario, rate=60.0):
        args = [e2e.windows_path(scenario), "--quiet", "--record", e2e.windows_path(self.sim_record),
                "--rate", f"{rate:g}"]
        self.sim = self._start_windows(self.sim_exe, args, "sim_standin.exe")
        return self.sim

    def requests(self):
        return e2e.read_jsonl(self.requests_file)

    def sim_events(self):
        return e2e.read_jsonl(self.sim_record)

    @property
    def log_file(self):
        """The program's own log in the prefix's local application data."""
        return self.session.log_file()

    def log_lines(self):
        if self.session is None or not self.log_file.exists():
            return []
        return self.log_file.read_text(encoding="latin-1").splitlines()

    def log_lines_text(self):
        return "\n".join(self.log_lines())

    def wait_uploads(self, laps, traces, timeout):
        """Waits until `laps` lap records and `traces` traces have reached the service stand-in."""
        def arrived():
            reqs = self.requests()
            n_laps = sum(1 for r in reqs if r["path"] == "/api/iracing" and r["body"].startswith("action=log_lap"))
            n_traces = sum(1 for r in reqs if r["path"] == "/api/submit-telemetry")
            return n_laps >= laps and n_traces >= traces
        e2e.wait_until(arrived, timeout, f"{laps} lap records and {traces} traces at the service")

    def hide_to_tray(self):
        """Hides the window as a racer does while driving: a key prompt's CANCEL if one is open,
        the close icon, then "MINIMIZE TO TRAY". A hidden window is not drawn, which under Wine's
        software rendering frees most of a processor for the rest of the run."""
        shot = self.session.screenshot()
        if self.window.key_prompt(shot):
            self.window.click(CANCEL_LINK)
            self.window.wait_for(self.window.main_screen, "the main screen after CANCEL", 10)
        self.window.click(CLOSE_ICON)
        self.window.wait_for(self.window.prompt_open, "the exit prompt", 10)
        self.window.click(TO_TRAY_BUTTON)
        self.session.wait_no_window(TITLE, 10)

    def show_again(self):
        """Brings the hidden window back the way a user without a tray does: by starting the
        program again, which hands over to the running copy and ends with exit code 0."""
        second = self.session.start_program(self.program_exe, name="second copy")
        e2e.check(second.wait_exit(30) == 0, "a second start hands over to the running copy and ends with code 0")
        self.session.wait_window(TITLE, 15)
        self.window.wait_for(self.window.main_screen, "the main screen of the window shown again", 15)

    def exit_program(self, timeout=20):
        """Ends the program as a user does: a prompt's CANCEL if one is open, the close icon, then
        "EXIT APPLICATION". A prompt without CANCEL (the mandatory update) cannot be left from the
        window, so the window is then asked to close, as Windows does when the session ends.
        Returns the exit code."""
        shot = self.session.screenshot()
        if self.window.key_prompt(shot):
            self.window.click(CANCEL_LINK)
            shot = self.window.wait_for(self.window.main_screen, "the main screen after CANCEL", 10)
        if self.window.main_screen(shot):
            self.window.click(CLOSE_ICON)
            self.window.wait_for(lambda s: self.window.prompt_open(s), "the exit prompt", 10)
            self.window.click(EXIT_APP_BUTTON)
        else:
            self.session.wine("taskkill", "/IM", "Kerbstone.exe", timeout=30)
        return self.program.wait_exit(timeout)

    def kill_program(self):
        """Ends the program the hard way, as Task Manager or a power cut does: taskkill /F."""
        self.session.wine("taskkill", "/F", "/IM", "Kerbstone.exe", timeout=30)
        return self.program.wait_exit(30)

    def close(self):
        if self.session is not None:
            if sys.exc_info()[1] is not None:
                # Closed while a failure propagates: what the programs were doing, for the test log.
                self.session.report_state()
            unlock_tree(self.kerbstone_dir())
            self.session.close()
            if self.log_file.exists():
                shutil.copyfile(self.log_file, self.log_copy)
        self.stop_service()


def unlock_tree(path):
    """Makes folders that a test made immutable (chattr +i) ordinary again, so that they can be
    removed; nothing to do for a tree without any."""
    if not path.exists():
        return
    for folder in [path, *[p for p in path.rglob("*") if p.is_dir()]]:
        subprocess.run(["chattr", "-i", str(folder)], check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
