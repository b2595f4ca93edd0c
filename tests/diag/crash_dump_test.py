#!/usr/bin/env python3
"""Crash dumps under Wine, in a prefix made fresh for this test: a fault in the main thread, a
fault in another thread and an exception that no catch takes each leave one minidump in
%LOCALAPPDATA%\\Kerbstone\\crashes whose header, stream directory and exception stream (the
failing thread and the exception code) check out, and a log line that names it; the program then
ends with the exception's code. A second thread that fails while the first one's dump is being
written waits: the dump and the exit code are the first one's. A dump writer that never returns
does not keep the program from ending once the deadline has passed. After more crashes than the
folder keeps, only the newest dumps are left. The API key, named as the program names it, is in no
dump, while the failing thread's stack is.

    crash_dump_test.py --probe crash_probe.exe --state DIR --work DIR
"""
import argparse
import pathlib
import shutil
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
from kerbstone_e2e import CheckFailed, Session, check, log, main_guard, windows_path  # noqa: E402

KEPT = 5
ACCESS_VIOLATION = 0xC0000005
TERMINATE = 0xE04B5354        # what the handler turns std::terminate into
MDMP = 0x504D444D             # "MDMP" read as a little-endian number
MDMP_VERSION = 0xA793
THREAD_LIST_STREAM, EXCEPTION_STREAM = 3, 6
# What the probe's secret-fault mode names as the key and puts beside it (crash_probe_win32.cpp).
PROBE_SECRET = "kbs_probe_secret_5e0f3a"
PROBE_CONTROL = "kbs_probe_control_77d1b2"


def parse_minidump(data):
    """The facts of a minidump the test checks; fails on anything malformed."""
    check(len(data) >= 32, f"the dump has a whole header ({len(data)} bytes)")
    signature, version, streams, directory = struct.unpack_from("<IIII", data, 0)
    check(signature == MDMP, f"the dump starts with MDMP (got {data[:4]!r})")
    check(version & 0xFFFF == MDMP_VERSION, f"the dump's version is {MDMP_VERSION:#x} ({version:#x})")
    check(0 < streams < 1000 and directory + 12 * streams <= len(data),
          f"the stream directory ({streams} entries at {directory}) lies inside the file")
    found = {}
    for i in range(streams):
        kind, size, rva = struct.unpack_from("<III", data, directory + 12 * i)
        check(rva + size <= len(data), f"stream {i} (type {kind}) lies inside the file")
        found[kind] = (size, rva)
    check(EXCEPTION_STREAM in found, "the dump has an exception stream")
    check(THREAD_LIST_STREAM in found, "the dump has a thread list")
    size, rva = found[EXCEPTION_STREAM]
    check(size >= 168, f"the exception stream is whole ({size} bytes)")
    thread_id, = struct.unpack_from("<I", data, rva)
    code, = struct.unpack_from("<I", data, rva + 8)
    context_size, context_rva = struct.unpack_from("<II", data, rva + 160)
    check(context_size > 0 and context_rva + context_size <= len(data),
          "the failing thread's context lies inside the file")
    size, rva = found[THREAD_LIST_STREAM]
    count, = struct.unpack_from("<I", data, rva)
    check(4 + 48 * count <= size, f"the thread list holds its {count} threads")
    threads = [struct.unpack_from("<I", data, rva + 4 + 48 * i)[0] for i in range(count)]
    return thread_id, code, threads


def local_appdata(session):
    return session.roaming_appdata().parent / "Local"


def crash_once(session, probe, mode, code):
    """Runs the probe in one failure mode; returns (dump path, noted thread id)."""
    crashes = local_appdata(session) / "Kerbstone" / "crashes"
    before = set(crashes.glob("*.dmp")) if crashes.exists() else set()
    noted = session.work_dir / "thread.txt"
    survived = pathlib.Path(str(noted) + ".survived")
    noted.unlink(missing_ok=True)
    survived.unlink(missing_ok=True)
    result = session.wine(probe, mode, windows_path(noted), timeout=180)
    # The handler ends the process with the exception's code; Wine passes on its low byte.
    log(f"{mode}: exit status {result.returncode} (exception code {code:#x})")
    check(not survived.exists(), f"{mode}: the program ends at the failure instead of going on")
    check(result.returncode == code & 0xFF, f"{mode}: the exit status is the exception code's low byte "
                                            f"{code & 0xFF:#x} ({result.returncode:#x})")
    check(noted.exists(), f"{mode}: the probe reached its failure")
    new = sorted(set(crashes.glob("*.dmp")) - before) if crashes.exists() else []
    check(len(new) == 1, f"{mode}: one new minidump in the crash folder ({[p.name for p in new]})")
    return new[0], int(noted.read_text().strip())


def run(args):
    state = pathlib.Path(args.state)
    shutil.rmtree(state, ignore_errors=True)  # a fresh prefix: nothing left from an earlier run
    with Session(state, args.work, own_state=True) as session:
        session.log_file().unlink(missing_ok=True)
        # Without its crash dialog Wine's debugger reports and ends the process without waiting
        # for a click.
        session.wine("reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD",
                     "/d", "0", "/f")
        shutil.rmtree(local_appdata(session) / "Kerbstone", ignore_errors=True)

        cases = [("main-fault", ACCESS_VIOLATION), ("thread-fault", ACCESS_VIOLATION), ("thread-throw", TERMINATE),
                 ("second-fault", ACCESS_VIOLATION)]
        for mode, expected_code in cases:
            dump, thread = crash_once(session, args.probe, mode, expected_code)
            thread_id, code, threads = parse_minidump(dump.read_bytes())
            check(code == expected_code, f"{mode}: the exception code is {expected_code:#x} ({code:#x})")
            check(thread_id == thread, f"{mode}: the exception stream names the failing thread {thread} ({thread_id})")
            check(thread in threads, f"{mode}: the failing thread is in the thread list")
            log_text = session.log_text()
            line = [l for l in log_text.splitlines() if dump.name in l]
            check(len(line) == 1 and "CRASH: minidump written to C:\\" in line[0]
                  and line[0].endswith("\\Kerbstone\\crashes\\" + dump.name),
                  f"{mode}: one log line names the dump ({line})")

        # A writer that never returns: the process still ends, with the fault's code, at the deadline
        # (the probe's is 2 s; the 180 s limit of the run is what a hang would hit).
        crashes = local_appdata(session) / "Kerbstone" / "crashes"
        before = set(crashes.glob("*.dmp"))
        noted = session.work_dir / "thread.txt"
        writer = pathlib.Path(str(noted) + ".writer")
        writer.unlink(missing_ok=True)
        result = session.wine(args.probe, "hung-writer", windows_path(noted), timeout=180)
        check(writer.exists(), "hung-writer: the watchdog called the writer")
        check(not pathlib.Path(str(noted) + ".survived").exists(), "hung-writer: the program does not go on")
        check(result.returncode == ACCESS_VIOLATION & 0xFF,
              f"hung-writer: the program ended with the fault's code ({result.returncode:#x})")
        check(set(crashes.glob("*.dmp")) == before, "hung-writer: no dump was added")

        newest = None
        for _ in range(KEPT):
            newest, _ = crash_once(session, args.probe, "main-fault", ACCESS_VIOLATION)
        crashes = local_appdata(session) / "Kerbstone" / "crashes"
        left = sorted(p.name for p in crashes.glob("*.dmp"))
        check(len(left) == KEPT and newest.name in left,
              f"after {len(cases) + KEPT} crashes the newest {KEPT} dumps are kept ({left})")

        # The key never reaches a dump: the probe names it as the program does, puts it and a
        # control text on the failing thread's stack in both encodings, and fails. The control
        # text shows that the stack was written, so the key's absence means something.
        dump, _ = crash_once(session, args.probe, "secret-fault", ACCESS_VIOLATION)
        data = dump.read_bytes()
        for name, text in (("the control text", PROBE_CONTROL), ("the key", PROBE_SECRET)):
            wide = text.encode("utf-16-le")
            present = (text.encode() in data, wide in data)
            want = (True, True) if text == PROBE_CONTROL else (False, False)
            check(present == want, f"secret-fault: {name} is {'in' if want[0] else 'not in'} the dump, "
                                   f"as single bytes and as UTF-16 (found: {present})")
        check(b"*" * len(PROBE_SECRET) in data, "secret-fault: the key's place holds stars of its length")
        parse_minidump(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    args.probe = str(pathlib.Path(args.probe).resolve())
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
