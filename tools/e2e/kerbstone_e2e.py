"""Library of the end-to-end tests: runs Windows programs under Wine on an Xvfb display and
drives them the way a user does (xdotool clicks and typing, the X clipboard), takes screenshots
and reads pixels. Test cases live in tests/e2e and import this module; nothing here knows about
a particular screen of the program.

Everything a session starts (programs, virtual desktops, the clipboard owner, stand-ins) is
stopped when the session ends, also when a check fails.
"""
import argparse
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
LOG_NAME = "telemetry_log.txt"


def clear_program_data(folder):
    """Removes what the program writes as it runs from its data folder (not its crash dumps)."""
    folder = pathlib.Path(folder)
    shutil.rmtree(folder / "outbox", ignore_errors=True)
    for name in (LOG_NAME, "telemetry_log.old.txt", "laps.csv", "laps.old.csv"):
        (folder / name).unlink(missing_ok=True)
WINE_ENV = HERE.parent / "wine" / "wine-env.sh"


class CheckFailed(AssertionError):
    pass


def log(message):
    print(f"[e2e {time.strftime('%H:%M:%S')}] {message}", flush=True)


def check(condition, message):
    if not condition:
        raise CheckFailed(message)
    log(f"ok: {message}")


def wait_until(predicate, timeout, what, interval=0.1):
    """Polls predicate until it returns a true value, which is returned; fails after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CheckFailed(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def read_jsonl(path):
    """The values of a file of one JSON value per line, such as what the stand-ins record; [] while
    the file does not exist. A line that does not parse is one being written: the next read has it."""
    path = pathlib.Path(path)
    if not path.exists():
        return []
    values = []
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            values.append(json.loads(line))
        except ValueError:
            pass
    return values


def program_version(define="KERBSTONE_VERSION_TEXT"):
    """The program's version as the build wrote it into kerbstone_version.h (named by the
    KERBSTONE_VERSION_HEADER that the Wine tests get); KERBSTONE_FILE_VERSION_TEXT gives the
    four-part form of the version resource."""
    header = pathlib.Path(os.environ["KERBSTONE_VERSION_HEADER"]).read_text()
    for line in header.splitlines():
        words = line.split(None, 2)
        if len(words) == 3 and words[:2] == ["#define", define]:
            return words[2].strip('"')
    raise CheckFailed(f"{define} is not in the version header")


def windows_path(path):
    """The path under Wine's Z: drive, which maps the Unix root."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class Screenshot:
    """The whole X screen as RGB bytes."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise CheckFailed(f"pixel ({x}, {y}) is outside the {self.width}x{self.height} screen")
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def count(self, left, top, right, bottom, predicate):
        """How many pixels of the rectangle [left, right) x [top, bottom) satisfy predicate."""
        n = 0
        for y in range(top, bottom):
            for x in range(left, right):
                if predicate(self.pixel(x, y)):
                    n += 1
        return n


def near(expected, tolerance=6):
    """A pixel predicate: each channel within tolerance of expected."""
    return lambda p: all(abs(a - b) <= tolerance for a, b in zip(p, expected))


def parse_ppm(data):
    # P6 header: magic, width, height, maxval, each separated by whitespace, then one byte.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise CheckFailed(f"unexpected screenshot format {fields[0]!r} {fields[3]!r}")
    width, height = int(fields[1]), int(fields[2])
    rgb = data[pos + 1:pos + 1 + width * height * 3]
    if len(rgb) != width * height * 3:
        raise CheckFailed("short screenshot")
    return Screenshot(width, height, rgb)


class Session:
    """One Wine prefix with its Xvfb display (made by tools/wine/wine-env.sh), and everything a
    test starts in it. Use as a context manager."""

    def __init__(self, state, work_dir, own_state=False):
        """own_state: the prefix and display belong to this session alone and are stopped at its
        end (a test that changes Wine's display settings, as a virtual desktop does, uses one)."""
        self.state = pathlib.Path(state).resolve()
        self.own_state = own_state
        self.work_dir = pathlib.Path(work_dir).resolve()
        self.work_dir.mkdir(parents=True, exist_ok=True)
        subprocess.run([str(WINE_ENV), "setup", str(self.state)], check=True)
        self.env = dict(os.environ)
        self.env.update(self._wine_env())
        self.prefix = pathlib.Path(self.env["WINEPREFIX"])
        self.forget_program_data()
        self._processes = []   # (name, Popen, stop function)
        self.images = set()    # the Windows programs started, for report_stacks
        self._cleanups = []
        self._desktops = 0

    def _wine_env(self):
        """The variables wine-env.sh gives for the state (the prefix, the display)."""
        env_text = subprocess.run([str(WINE_ENV), "env", str(self.state)], check=True,
                                  capture_output=True, text=True).stdout
        values = {}
        for line in env_text.splitlines():
            for word in shlex.split(line)[1:]:  # "export A=1 B=2"
                key, _, value = word.partition("=")
                values[key] = value
        return values

    def restart_wine(self):
        """Stops the prefix's Wine server, its programs and the display, and starts them afresh; the
        prefix and its registry stay. The display's number may change: the session's environment
        follows (what a test added to it stays)."""
        subprocess.run([str(WINE_ENV), "stop", str(self.state)], check=False)
        subprocess.run([str(WINE_ENV), "setup", str(self.state)], check=True)
        self.env["DISPLAY"] = self._wine_env()["DISPLAY"]

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, traceback):
        if exc_type is not None:
            # What the screen showed when the check failed, for the reader of the test log.
            evidence = self.work_dir / "failure-screen.png"
            self.run(["import", "-window", "root", str(evidence)], check=False, timeout=30)
            log(f"screen at the failure: {evidence}")
            self.report_state()
        self.close()
        return False

    # ---- processes -------------------------------------------------------------------------

    def run(self, argv, timeout=60, **kwargs):
        return subprocess.run(argv, env=self.env, cwd=self.work_dir, timeout=timeout, **kwargs)

    def wine(self, *args, timeout=60):
        """Runs a Windows command to its end; returns the CompletedProcess, its output as bytes.
        The output goes through files, not pipes: a process the command starts (Wine's desktop
        process, a program an installer launches) inherits them and may outlive the command, and
        reading a pipe to its end would wait for that process too."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = self.run(["wine", *args], timeout=timeout, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(result.args, result.returncode, out.read(), err.read())

    def start_program(self, exe, name=None, args=()):
        """Starts a Windows program on the plain X screen; returns a Program."""
        exe = pathlib.Path(exe).resolve()  # wine runs in the work folder
        self.images.add(exe)

        def start():
            return subprocess.Popen(["wine", str(exe), *map(str, args)], env=self.env, cwd=self.work_dir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        program = Program(self, name or pathlib.Path(exe).name, start(), start)
        self._processes.append(program)
        return program

    def start_in_desktop(self, exe, launcher, size=(800, 600)):
        """Starts a Windows program inside a Wine virtual desktop with a taskbar and tray, through
        the e2e launcher, which records the exit code and keeps the desktop open afterwards."""
        self._desktops += 1
        desktop = f"kerbstone-e2e-{os.getpid()}-{self._desktops}"
        code_file = self.work_dir / f"{desktop}.exitcode"
        for suffix in ("", ".tmp", ".release"):
            pathlib.Path(str(code_file) + suffix).unlink(missing_ok=True)
        proc = subprocess.Popen(
            ["wine", "explorer", f"/desktop={desktop},{size[0]}x{size[1]}", windows_path(launcher),
             windows_path(code_file), windows_path(exe)],
            env=self.env, cwd=self.work_dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.images.add(pathlib.Path(exe).resolve())
        program = DesktopProgram(self, pathlib.Path(exe).name, proc, desktop, code_file, size)
        self._processes.append(program)
        return program

    def kill_image(self, image):
        """Ends every process of this prefix running the given image name."""
        self.wine("taskkill", "/F", "/IM", image, timeout=30)

    # ---- X input and output ----------------------------------------------------------------

    def xdotool(self, *args, check=True):
        out = self.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise CheckFailed(f"xdotool {' '.join(map(str, args))} failed: {out.stderr.strip()}")
        return out.stdout

    def find_windows(self, name, visible=True):
        """X windows whose title matches name exactly; None when the X server did not answer."""
        args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{name}$"]
        try:
            out = self.run(["xdotool", *args], capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            # On a busy machine a search can stall behind the X server: unknown, not "none".
            return None
        return [int(w) for w in out.stdout.split()]

    def wait_window(self, name, timeout=30):
        return wait_until(lambda: self.find_windows(name), timeout, f'a visible window "{name}"')[0]

    def wait_first_window(self, program, name, timeout=60):
        """Waits for the first window of a program just started. A program that shows none within
        the timeout is reported (its log, what it and Wine's desktop process were doing) and
        started once more on a Wine server and display started afresh: in CI runs a first start
        has, rarely, ended at once because Windows would not create its window ("its status
        window could not be created"), again on a second start in the same server, while the
        same test passed on a fresh one. A second miss fails the test."""
        try:
            return self.wait_window(name, timeout)
        except CheckFailed as miss:
            log(f"{program.name} showed no window within {timeout} s of its start ({miss}); its state:")
            self.report_state()
            log(f"starting {program.name} once more, on a fresh Wine server and display")
            program.stop()
            self.restart_wine()
            program.restart()
            return self.wait_window(name, timeout)

    def wait_no_window(self, name, timeout=15):
        wait_until(lambda: self.find_windows(name) == [], timeout, f'no visible window "{name}"')

    def window_origin(self, window):
        geometry = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            geometry[key] = int(value)
        return geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]

    def move(self, x, y):
        self.xdotool("mousemove", "--sync", x, y)

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y)
        time.sleep(0.1)  # let the window see the move (hover) before the press
        self.xdotool("click", button)

    def type_text(self, text):
        self.xdotool("type", "--delay", 30, text)

    def key(self, *keys):
        self.xdotool("key", "--delay", 50, *keys)

    def set_clipboard(self, text):
        """Makes text the X clipboard's content; the owner process lives until the session ends."""
        proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        proc.stdin.write(text.encode())
        proc.stdin.close()
        self._cleanups.append(lambda: _terminate(proc))
        wait_until(lambda: self.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                                    timeout=10).stdout == text.encode(), 10, "the clipboard to hold the text")

    def screenshot(self):
        out = self.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, timeout=30)
        if out.returncode != 0:
            raise CheckFailed(f"screenshot failed: {out.stderr.decode(errors='replace')}")
        return parse_ppm(out.stdout)

    def save_screenshot(self, path, left, top, width, height):
        """Keeps a crop of the screen as a PNG (reference images, failure evidence)."""
        path = pathlib.Path(path).resolve()  # the tools run in the work folder
        path.parent.mkdir(parents=True, exist_ok=True)
        self.run(["import", "-window", "root", "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                  str(path)], check=True, timeout=30)

    def wait_pixels(self, predicate, timeout, what):
        """Takes screenshots until predicate(screenshot) holds; returns that screenshot."""
        return wait_until(lambda: (lambda s: s if predicate(s) else None)(self.screenshot()),
                          timeout, what, interval=0.2)

    # ---- files of the program --------------------------------------------------------------

    def roaming_appdata(self):
        users = self.prefix / "drive_c" / "users"
        user = self.env.get("USER") or os.environ.get("LOGNAME") or "root"
        return users / user / "AppData" / "Roaming"

    def data_folder(self):
        """%LOCALAPPDATA%\\Kerbstone: the program's log, outbox and lap journal."""
        return self.roaming_appdata().parent / "Local" / "Kerbstone"

    def log_file(self):
        return self.data_folder() / LOG_NAME

    def log_text(self):
        """The program's log as text; empty while it does not exist."""
        try:
            return self.log_file().read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def forget_program_data(self):
        """Removes the log, the outbox and the lap journal that earlier runs in this prefix left,
        so that a test sees only what its own runs write and sends only its own laps."""
        clear_program_data(self.data_folder())

    def add_cleanup(self, function):
        self._cleanups.append(function)

    def report_state(self):
        """Logs what a failed check needs explained: whether each program still runs, the X
        windows with a name, the Wine processes and the end of the program's log."""
        for program in self._processes:
            log(f"{program.name}: {'running' if program.running() else 'ended'}")
        try:
            tree = self.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                            timeout=10).stdout
            named = [line.strip() for line in tree.splitlines() if '"' in line and "(has no name)" not in line]
            log("X windows with a name:\n  " + "\n  ".join(named[:40]))
        except (OSError, subprocess.TimeoutExpired) as error:
            log(f"X windows: not listed ({error})")
        ps = subprocess.run(["ps", "-eo", "pid,etimes,stat,args"], capture_output=True, text=True).stdout
        wine_lines = [line for line in ps.splitlines()[1:] if ".exe" in line or "wineserver" in line]
        log("Wine processes:\n  " + "\n  ".join(wine_lines[:40]))
        tail = self.log_text().splitlines()[-15:]
        log("program log (end):\n  " + "\n  ".join(tail) if tail else "program log: empty")
        self.report_stacks()

    def report_stacks(self, names=("kerbstone.exe", "explorer.exe")):
        """Logs where each thread of the named Windows programs waits (Wine's debugger attaches
        and detaches), so that a program that shows no window says whether it is hung and in
        which call. The program's own frames are given as source lines where the build has them."""
        try:
            out = self.wine("winedbg", "--command", "bt all", timeout=90).stdout.decode(errors="replace")
        except (OSError, subprocess.TimeoutExpired) as error:
            log(f"thread stacks: not taken ({error})")
            return
        blocks = [b for b in out.split("Backtracing for ")
                  if b.startswith("thread") and any(n in b.split("\n", 1)[0].lower() for n in names)]
        exe = next((p for p in self.images if p.stem.lower() == "kerbstone"), None)
        log("thread stacks:\n" + "\n".join(_name_program_frames(b, exe) for b in blocks)
            if blocks else "thread stacks: none of " + ", ".join(names) + " runs")

    # ---- end -------------------------------------------------------------------------------

    def close(self):
        for program in reversed(self._processes):
            try:
                program.stop()
            except Exception as error:  # keep cleaning up the rest
                log(f"cleanup of {program.name}: {error}")
        for cleanup in reversed(self._cleanups):
            try:
                cleanup()
            except Exception as error:
                log(f"cleanup: {error}")
        self._processes.clear()
        self._cleanups.clear()
        if self.own_state:
            subprocess.run([str(WINE_ENV), "stop", str(self.state)], check=False)


def _name_program_frames(block, exe):
    """Adds file:line to the frames of a Wine backtrace that are in the program's own image
    ("0x140012345 in kerbstone (+0x12345)"), from the image's debug information."""
    lines = block.splitlines()
    if not exe:
        return "\n".join(lines)
    named = []
    for line in lines:
        words = line.split()
        if len(words) >= 4 and words[2:4] == ["in", "kerbstone"] and words[1].startswith("0x"):
            try:
                where = subprocess.run(["x86_64-w64-mingw32-addr2line", "-f", "-C", "-e", exe, words[1]],
                                       capture_output=True, text=True, timeout=30).stdout.split("\n")
                line += f"   <- {where[0]} {where[1] if len(where) > 1 else ''}"
            except (OSError, subprocess.TimeoutExpired):
                pass
        named.append(line)
    return "\n".join(named)


def _terminate(proc, timeout=10):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, 15)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, 9)
            except ProcessLookupError:
                pass
            proc.wait(timeout)


class Program:
    """A program started with `wine program.exe`: the exit code is the program's own."""

    def __init__(self, session, name, proc, start=None):
        """start: makes the process again (Popen), for restart()."""
        self.session, self.name, self.proc, self._start = session, name, proc, start

    def running(self):
        return self.proc.poll() is None

    def restart(self):
        """Ends the program and starts it again the same way."""
        if self._start is None:
            raise CheckFailed(f"{self.name} cannot be started again")
        self.stop()
        self.proc = self._start()

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise CheckFailed(f"{self.name} did not end within {timeout} s")

    def stop(self):
        if self.running():
            log(f"stopping {self.name}")
            self.session.kill_image(self.name)
            _terminate(self.proc)


class DesktopProgram(Program):
    """A program inside a Wine virtual desktop (see Session.start_in_desktop)."""

    def __init__(self, session, name, proc, desktop, code_file, size):
        super().__init__(session, name, proc)
        self.desktop, self.code_file, self.size = desktop, code_file, size
        self._window = None

    def desktop_window(self, timeout=30):
        """The desktop's X window and its position on the screen."""
        if self._window is None:
            self._window = self.session.wait_window(f"{self.desktop} - Wine desktop", timeout)
        return self.session.window_origin(self._window)

    def to_screen(self, x, y):
        left, top, _, _ = self.desktop_window()
        return left + x, top + y

    def exit_code(self):
        try:
            text = self.code_file.read_text().strip()
        except FileNotFoundError:
            return None
        return int(text) if text.lstrip("-").isdigit() else text

    def running(self):
        return self.exit_code() is None and self.proc.poll() is None

    def wait_exit(self, timeout=30):
        code = wait_until(lambda: self.exit_code() is not None or self.proc.poll() is not None,
                          timeout, f"{self.name} to end")
        code = self.exit_code()
        if code is None:
            raise CheckFailed(f"the desktop of {self.name} closed without an exit code")
        return code

    def stop(self):
        if self.exit_code() is None and self.proc.poll() is None:
            log(f"stopping {self.name}")
            self.session.kill_image(self.name)
        pathlib.Path(str(self.code_file) + ".release").touch()
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            _terminate(self.proc)


def parse_arguments(*required, state_required=False):
    """The command line every end-to-end test takes: --program and --work; --state, the Wine state
    folder (KERBSTONE_WINE_STATE unless state_required); --screens, a folder to keep screenshots of
    each screen in; --dpi, the display's DPI (96 unless given); and one required option for each name in required (e.g. "standin")."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    if state_required:
        parser.add_argument("--state", required=True)
    else:
        parser.add_argument("--state", default=os.environ.get("KERBSTONE_WINE_STATE"))
    parser.add_argument("--screens", default=None, help="keep screenshots of each screen here")
    parser.add_argument("--dpi", type=int, default=96, help="the display's DPI (LogPixels)")
    parser.add_argument("--importer", default=None, help="the CA importer, for a prefix of the test's own")
    for name in required:
        parser.add_argument(f"--{name}", required=True)
    return parser.parse_args()


def main_guard(function):
    """Runs a test function, prints the failure plainly and turns it into the exit status."""
    try:
        function()
    except CheckFailed as failure:
        log(f"FAILED: {failure}")
        sys.exit(1)
    log("PASSED")
