#!/usr/bin/env python3
"""The tray icon, in a Wine virtual desktop whose taskbar shows the notification area: the icon
appears; a left click hides and shows the status window; a right click opens the three-item menu,
which Escape dismisses without a command; "Show Kerbstone" toggles like a left click; "MINIMIZE
TO TRAY" then a left click brings the window back; "Exit Application" removes the icon and ends
the program with exit code 0 while a prompt is open. Ending through the exit prompt's "EXIT
APPLICATION" removes the icon too.

The virtual desktop changes the display settings of its Wine server for as long as it runs, so
this test uses a prefix and display of its own (--state), stopped at its end.

    tray_test.py --program Kerbstone.exe --launcher e2e_launcher.exe --state DIR --work DIR
"""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import CheckFailed, Session, check, log, main_guard, near, parse_arguments, wait_until

DESKTOP = (800, 600)
DESKTOP_BLUE = (37, 111, 149)  # Wine's desktop background
MENU_WHITE = (255, 255, 255)
ICON_GREEN = (0, 255, 128)     # the stopwatch ring of the program icon


def tray_icon_centre(shot, desktop):
    """Centre of the program icon in the taskbar's notification area, or None."""
    left, top = desktop.to_screen(DESKTOP[0] - 200, DESKTOP[1] - 24)
    greens = [(x, y) for y in range(top, top + 24) for x in range(left, left + 200)
              if near(ICON_GREEN, 10)(shot.pixel(x, y))]
    if len(greens) < 8:
        return None
    xs, ys = [x for x, _ in greens], [y for _, y in greens]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def window_shown(shot, window):
    # The status window's corner is its background, or the scrim when a prompt is open; the
    # desktop shows through when it is hidden.
    colour = window.pixel(shot, ks.BACKGROUND_POINT)
    return near(ks.BACKGROUND, 8)(colour) or near(ks.SCRIM, 8)(colour)


def window_hidden(shot, window):
    return near(DESKTOP_BLUE, 8)(window.pixel(shot, ks.BACKGROUND_POINT))


def click_icon(session, icon, button=1):
    # Come from elsewhere, as a hand on the mouse does: a cursor resting on the icon has Wine's
    # tray show the tip, which holds back the next click on the icon for many seconds.
    session.move(icon[0] - 150, icon[1] - 150)
    time.sleep(0.3)
    session.click(*icon, button=button)


def open_menu(session, icon, screens=None):
    """Right-clicks the icon and returns the menu's three item centres, top to bottom ("Show
    Kerbstone", "Open lap journal", "Exit Application")."""
    click_icon(session, icon, button=3)
    column = icon[0] - 60  # inside the menu, whether it opens at the cursor or is pushed left

    def menu_top():
        shot = session.screenshot()
        if not near(MENU_WHITE, 4)(shot.pixel(column, icon[1] - 4)):
            return None
        top = icon[1] - 4
        while top > 0 and not near(DESKTOP_BLUE, 8)(shot.pixel(column, top - 1)):
            top -= 1
        return top

    def settled_menu_top():
        # The menu is painted in steps, and the icon's tip (a small white box of its own) may show
        # before it: take the top once it is at least one item above the cursor and two looks a
        # moment apart agree.
        first = menu_top()
        if first is None or icon[1] - first < 16:
            return None
        time.sleep(0.3)
        return first if first == menu_top() else None

    top = wait_until(settled_menu_top, 10, "the tray menu")
    if screens:
        session.move(icon[0] - 150, icon[1] - 150)  # off the icon, so that its tip goes
        time.sleep(1)
        session.save_screenshot(f"{screens}/tray-menu.png", icon[0] - 160, icon[1] - 70, 170, 80)
    height = icon[1] - top
    check(39 <= height <= 75, f"the menu above the cursor has the height of three items ({height} px)")
    item = height / 3
    return tuple((column, int(top + item * (k + 0.5))) for k in range(3))


def run(args):
    with Session(args.state, args.work, own_state=True) as session:
        ks.clear_program_files(session)
        program = session.start_in_desktop(args.program, args.launcher, DESKTOP)
        desktop = program
        left, top = program.to_screen((DESKTOP[0] - ks.WIDTH) // 2, (DESKTOP[1] - ks.HEIGHT) // 2)
        window = ks.Window(session, left, top)

        shot = session.wait_pixels(lambda s: window_shown(s, window), 30, "the status window in the desktop")
        shot = session.wait_pixels(lambda s: tray_icon_centre(s, desktop), 30, "the tray icon")
        icon = tray_icon_centre(shot, desktop)
        log(f"tray icon at {icon}")
        if args.screens:
            session.save_screenshot(f"{args.screens}/tray-icon.png", icon[0] - 40, icon[1] - 12, 48, 24)

        click_icon(session, icon)
        session.wait_pixels(lambda s: window_hidden(s, window), 10, "a left click on the icon to hide the window")
        check(program.running(), "the program runs on with its window hidden")
        click_icon(session, icon)
        session.wait_pixels(lambda s: window_shown(s, window), 10, "a second left click to show it again")

        show_item, _journal_item, exit_item = open_menu(session, icon, args.screens)
        session.key("Escape")
        session.wait_pixels(lambda s: not near(MENU_WHITE, 4)(s.pixel(show_item[0], show_item[1])), 10,
                            "Escape to close the menu")
        time.sleep(1)
        check(window_shown(session.screenshot(), window) and program.running(),
              "dismissing the menu issues no command")

        show_item, _journal_item, exit_item = open_menu(session, icon)
        session.click(*show_item)
        session.wait_pixels(lambda s: window_hidden(s, window), 10, '"Show Kerbstone" to hide the shown window')
        show_item, _journal_item, exit_item = open_menu(session, icon)
        session.click(*show_item)
        session.wait_pixels(lambda s: window_shown(s, window), 10, '"Show Kerbstone" to show it again')

        # The key check has failed by now (no service): the key entry prompt is open. Close it,
        # then minimise through the exit prompt and come back with the icon.
        window.wait_for(window.key_prompt, "the key entry prompt")
        window.click(ks.CANCEL_LINK)
        window.wait_for(window.main_screen, "the main screen")
        window.click(ks.CLOSE_ICON)
        window.wait_for(window.exit_prompt, "the exit prompt")
        window.click(ks.TO_TRAY_BUTTON)
        session.wait_pixels(lambda s: window_hidden(s, window), 10, '"MINIMIZE TO TRAY" to hide the window')
        click_icon(session, icon)
        window.wait_for(window.main_screen, "a left click on the icon to bring the main screen back")

        # Exit from the tray while a prompt is open.
        window.click(ks.CLOSE_ICON)
        window.wait_for(window.exit_prompt, "the exit prompt, left open")
        show_item, _journal_item, exit_item = open_menu(session, icon)
        session.click(*exit_item)
        check(program.wait_exit(15) == 0, '"Exit Application" ends the program with exit code 0')
        # The desktop stays open (the launcher still runs): what the program left is visible.
        session.wait_pixels(lambda s: tray_icon_centre(s, desktop) is None and window_hidden(s, window), 5,
                            "the icon and the status window to be gone")

        # Ending through the exit prompt (the message loop) also takes the icon away.
        program = session.start_in_desktop(args.program, args.launcher, DESKTOP)
        desktop = program
        left, top = program.to_screen((DESKTOP[0] - ks.WIDTH) // 2, (DESKTOP[1] - ks.HEIGHT) // 2)
        window = ks.Window(session, left, top)
        session.wait_pixels(lambda s: tray_icon_centre(s, desktop), 30, "the tray icon of a new start")
        window.wait_for(window.key_prompt, "the key entry prompt")
        window.click(ks.CANCEL_LINK)
        window.wait_for(window.main_screen, "the main screen")
        window.exit_through_prompt(program, ended='"EXIT APPLICATION" ends the program with exit code 0')
        session.wait_pixels(lambda s: tray_icon_centre(s, desktop) is None, 5,
                            "the icon to leave the tray when the program ends through its exit prompt")


def main():
    args = parse_arguments("launcher", state_required=True)
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
