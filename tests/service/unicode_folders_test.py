#!/usr/bin/env python3
"""The program's files under user folders named outside the ANSI code page, through the real shell,
in a Wine prefix made fresh for this test (the shared prefix's registry is never touched): the
registry's "User Shell Folders" put %LOCALAPPDATA% at C:\\users\\山田\\AppData\\Local and %APPDATA% at
C:\\users\\Łukasz\\AppData\\Roaming, as a Windows profile of such a user does.

unicode_folders_wine_test.exe then writes the key file, the log (and rotates it), the outbox's
files and the lap journal there and checks each with the wide listing; this script checks from the
Linux side that every file is under exactly those names (and that no folder with a lost name, such
as "??", was made), then makes the same program crash there: its minidump goes to the crash folder under
山田, the older dumps are pruned there, and the log line names the dump's Unicode path.

    unicode_folders_test.py --program unicode_folders_wine_test.exe --state DIR --work DIR
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
from kerbstone_e2e import WINE_ENV, Session, check, main_guard, windows_path  # noqa: E402

YAMADA = "\u5c71\u7530"     # 山田
LUKASZ = "\u0141ukasz"      # Łukasz
LOCAL = f"C:\\users\\{YAMADA}\\AppData\\Local"
ROAMING = f"C:\\users\\{LUKASZ}\\AppData\\Roaming"
ACCESS_VIOLATION = 0xC0000005
KEPT = 5

REGISTRY = f"""Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]
"Local AppData"="{LOCAL.replace(chr(92), chr(92) * 2)}"
"AppData"="{ROAMING.replace(chr(92), chr(92) * 2)}"

[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]
"Local AppData"="{LOCAL.replace(chr(92), chr(92) * 2)}"
"AppData"="{ROAMING.replace(chr(92), chr(92) * 2)}"

[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]
"ShowCrashDialog"=dword:00000000
"""


def unix_folder(session, windows):
    """The Unix path of a C:\\ path in the prefix (Wine keeps the names in UTF-8)."""
    assert windows.startswith("C:\\"), windows
    return session.prefix / "drive_c" / windows[3:].replace("\\", "/")


def run(args):
    state = pathlib.Path(args.state)
    if state.exists():
        # An earlier run's Wine server and display (of a run that was killed) end first, so that
        # nothing keeps running in a prefix that is no longer there.
        subprocess.run([str(WINE_ENV), "stop", str(state)], check=False)
    shutil.rmtree(state, ignore_errors=True)  # a fresh prefix: nothing left from an earlier run
    with Session(state, args.work, own_state=True) as session:
        # The registry file in UTF-16 (what regedit reads whatever the locale), so the names
        # arrive whole.
        reg = session.work_dir / "unicode-folders.reg"
        reg.write_bytes(b"\xff\xfe" + REGISTRY.replace("\n", "\r\n").encode("utf-16-le"))
        result = session.wine("regedit", "/S", windows_path(reg))
        check(result.returncode == 0, f"the registry points the known folders at {LOCAL} and {ROAMING}")
        local, roaming = unix_folder(session, LOCAL), unix_folder(session, ROAMING)
        # The shell answers only with a folder that is there, as it would for a real profile.
        local.mkdir(parents=True, exist_ok=True)
        roaming.mkdir(parents=True, exist_ok=True)
        users = unix_folder(session, "C:\\users")
        users_before = sorted(p.name for p in users.iterdir())

        result = session.wine(args.program, timeout=300)
        sys.stdout.write(result.stdout.decode("utf-8", "replace"))
        sys.stdout.write(result.stderr.decode("utf-8", "replace"))
        check(result.returncode == 0, "the program's files work under the Unicode folders (GoogleTest above)")

        # From the Linux side: every file under exactly the Unicode names.
        data = local / "Kerbstone"
        key = roaming / "Kerbstone" / "iracing_config"
        check(key.is_file() and key.read_bytes() == b"API_Key=unicode-folder-key",
              f"the key file is {key.relative_to(session.prefix)}")
        log_file = data / "telemetry_log.txt"
        check(log_file.is_file() and log_file.read_bytes().endswith(b"Unicode folders: after the rotation.\r\n"),
              f"the log is {log_file.relative_to(session.prefix)}")
        old_log = data / "telemetry_log.old.txt"
        check(old_log.is_file() and old_log.stat().st_size == 1024 * 1024,
              f"the rotated log is {old_log.relative_to(session.prefix)}")
        journal = data / "laps.csv"
        check(journal.is_file() and journal.read_bytes() == b"a,1\r\nb,2\r\n",
              f"the lap journal is {journal.relative_to(session.prefix)}")
        check((data / "outbox").is_dir() and (data / "outbox" / "refused").is_dir(),
              f"the outbox is {(data / 'outbox').relative_to(session.prefix)}")
        check(sorted(p.name for p in users.iterdir()) == users_before,
              f"no other user folder was made (C:\\users holds {users_before})")
        lost = [str(p.relative_to(users)) for p in users.rglob("*") if "?" in p.name or "\ufffd" in p.name]
        check(not lost, f"no file or folder under C:\\users has a lost character in its name ({lost})")

        # A crash: the dump goes to the crash folder under 山田, where the pruning finds the older
        # ones, and the log line names its Unicode path.
        crashes = data / "crashes"
        crashes.mkdir(exist_ok=True)
        old_dumps = [f"kerbstone-2000010{day}-000000-1.dmp" for day in range(1, KEPT + 1)]
        for name in old_dumps:
            (crashes / name).write_bytes(b"old")
        result = session.wine(args.program, "crash", timeout=300)
        check(result.returncode == ACCESS_VIOLATION & 0xFF,
              f"the crash ended the program with the fault's code ({result.returncode:#x})")
        new = sorted(set(p.name for p in crashes.glob("*.dmp")) - set(old_dumps))
        check(len(new) == 1 and (crashes / new[0]).read_bytes()[:4] == b"MDMP",
              f"one minidump in {crashes.relative_to(session.prefix)} ({new})")
        left = sorted(p.name for p in crashes.glob("*.dmp"))
        check(left == sorted(old_dumps[1:] + new),
              f"the oldest dump there was pruned, {KEPT} are kept ({left})")
        line = f"CRASH: minidump written to {LOCAL}\\Kerbstone\\crashes\\{new[0]}"
        log_text = log_file.read_bytes().decode("utf-8")
        check(line + "\r\n" in log_text, f"the log line names the dump's Unicode path ({line})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    args.program = str(pathlib.Path(args.program).resolve())
    # Wine takes the Unix side's names and texts in this locale's encoding: UTF-8, so that the
    # names on disk are the ones checked here.
    os.environ["LC_ALL"] = "C.UTF-8"
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
