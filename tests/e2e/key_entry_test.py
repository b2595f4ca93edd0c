#!/usr/bin/env python3
"""First start without a key, against the service stand-in: the key entry prompt opens once the
start-up check has ended; a key typed (with a correction) and a key pasted from the clipboard
make up the field; "SAVE & VERIFY" writes the configuration file and shows the settings screen
with its turning spinner, then "Verified!" in green; back on the main screen the dot is green.
The stand-in saw the key in the verification's authorisation line and the product version of the
program's version resource in its agent.

With --dpi N (and a prefix of its own, --state, and the CA importer, --importer) the display runs
at N DPI: every click of the walk lands on the scaled points.

    key_entry_test.py --program Kerbstone.exe --standin run_standin.sh --work DIR [--screens DIR]
                      [--dpi N --state DIR --importer kerbstone_import_ca.exe]
"""
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import Session, check, log, main_guard, parse_arguments, program_version, read_jsonl, wait_until

TYPED = "kb-live-4711x"
PASTED = "Q9_zeta.77"
KEY = TYPED[:-1] + PASTED  # the typed "x" is taken back with BackSpace


def start_standin(session, standin, run_dir):
    subprocess.run([standin, "start", str(run_dir), str(session.state)], check=True, timeout=180)
    session.add_cleanup(lambda: subprocess.run([standin, "stop", str(run_dir)], check=False, timeout=60))
    return run_dir / "requests.jsonl"


def run(args):
    with Session(args.state, args.work, own_state=args.dpi != 96) as session:
        if args.dpi != 96:
            ks.set_display_dpi(session, args.dpi)
            subprocess.run([args.standin, "trust", str(session.state), args.importer], check=True, timeout=300)
        config = ks.clear_program_files(session)
        requests = start_standin(session, args.standin, session.work_dir / "standin")
        program = session.start_program(args.program)
        window = ks.find_status_window(session, dpi=args.dpi, program=program)

        window.wait_for(window.key_prompt, "the key entry prompt once the start-up check found no key")
        check(not config.exists(), "no configuration file before the key is saved")

        window.click(ks.KEY_FIELD)
        session.type_text(TYPED)
        session.key("BackSpace")
        session.set_clipboard(PASTED)
        session.key("ctrl+v")
        time.sleep(0.5)
        if args.screens:
            window.save(f"{args.screens}/key-entry-typed.png")

        window.click(ks.SAVE_BUTTON)
        text = wait_until(lambda: config.exists() and config.read_bytes(), 10, "the configuration file")
        check(text.rstrip(b"\r\n") == f"API_Key={KEY}".encode(),
              f"the configuration file holds the typed and pasted key ({text!r})")

        # The spinner turns while the key is checked (the check waits about four seconds).
        shot = session.wait_pixels(lambda s: len(window.pixels_in(s, ks.SPINNER_BOX, ks.SPINNER)) > 20, 3,
                                   "the settings screen with its spinner")
        first = window.pixels_in(shot, ks.SPINNER_BOX, ks.SPINNER)
        if args.screens:
            window.save(f"{args.screens}/settings-verifying.png")
        time.sleep(0.25)
        second = window.pixels_in(session.screenshot(), ks.SPINNER_BOX, ks.SPINNER)
        check(len(second) > 20 and first != second, "the spinner turns")

        shot = session.wait_pixels(
            lambda s: len(window.pixels_in(s, ks.RESULT_LINE_BOX, ks.RESULT_GREEN, 10)) > 15, 20,
            'the green result line "Verified!"')
        check(not window.pixels_in(shot, ks.SPINNER_BOX, ks.SPINNER), "the spinner is gone with the result")
        if args.screens:
            window.save(f"{args.screens}/settings-verified.png")

        verifies = [r for r in read_jsonl(requests)
                    if r["path"] == "/api/iracing" and "action=verify" in r["body"]]
        check(len(verifies) == 1, f"the stand-in saw one verification ({len(verifies)})")
        headers = {name.lower(): value for name, value in verifies[0]["headers"]}
        check(headers.get("authorization") == f"Bearer {KEY}", "the verification carried the saved key")
        # The agent comes from the program's version resource (product version, first translation).
        agent = "KerbstoneApp/" + program_version("KERBSTONE_FILE_VERSION_TEXT")
        check(headers.get("user-agent") == agent,
              f"the verification's agent names the program's product version ({headers.get('user-agent')})")

        window.click(ks.BACK_BUTTON)
        shot = window.wait_for(window.main_screen, "the main screen after BACK")
        check(window.shows(shot, ks.STATUS_DOT, ks.DOT_GREEN), "the main screen's status dot is green")
        if args.screens:
            window.save(f"{args.screens}/main-online.png")

        window.exit_through_prompt(program)


def main():
    args = parse_arguments("standin")
    if args.dpi != 96 and not (args.state and args.importer):
        sys.exit("--dpi needs a prefix of its own (--state) and the CA importer (--importer)")
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
