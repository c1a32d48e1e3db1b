"""Reads the updater's window through AT-SPI, as a screen reader does, at
each phase: after the login (the list to choose from) and after the check
(the outcome), and what it is told in between: the focus must come to the
outcome once it is the status's text. Run by accessibility_test.sh with the
probe window running."""

import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

APP_NAME = sys.argv[1]
ADDRESS = "https://127.0.0.1:8443/download.php?sid=S1"


def fail(message):
    print("accessibility test: " + message, file=sys.stderr)
    sys.exit(1)


def deliver_events():
    """Hands the window's events that have arrived to the listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, find, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        deliver_events()
        try:
            found = find()
        except Exception:  # the tree changes under the reader's feet
            found = None
        if found:
            return found
        time.sleep(0.1)
    fail("gave up waiting for " + what)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == APP_NAME:
            return app
    return None


def tree(accessible):
    yield accessible
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield from tree(child)


def states(accessible):
    state = accessible.getState()
    return {name for name, value in (("showing", pyatspi.STATE_SHOWING),
                                     ("visible", pyatspi.STATE_VISIBLE),
                                     ("focused", pyatspi.STATE_FOCUSED))
            if state.contains(value)}


def describe(accessible):
    return "%s %r %s" % (accessible.getRoleName(), accessible.name,
                         sorted(states(accessible)))


def the_frame():
    app = application()
    if app is None or app.childCount == 0:
        return None
    return app.getChildAtIndex(0)


def with_role(frame, role):
    return [a for a in tree(frame) if a.getRole() == role]


def check_frame(frame, phase):
    if frame.getRole() != pyatspi.ROLE_FRAME:
        fail("%s: the window is a %s, not a frame" % (phase, frame.getRoleName()))
    if frame.name != "Brindlow Update":
        fail("%s: the frame is named %r, not by its caption" % (phase, frame.name))
    for label in with_role(frame, pyatspi.ROLE_LABEL):
        if not label.name:
            fail("%s: an empty label is in the tree" % phase)
    for accessible in tree(frame):
        if accessible is not frame and not accessible.getState().contains(pyatspi.STATE_SHOWING):
            fail("%s: %s is in the tree but not shown" % (phase, describe(accessible)))


def focused(frame):
    return [a for a in tree(frame) if "focused" in states(a)]


def transcript(frame, phase):
    print("%s: %s" % (phase, describe(frame)))
    for accessible in tree(frame):
        if accessible is not frame:
            print("  " + describe(accessible))


# The display has no window manager: the window is given the keyboard, as a
# desktop gives it to a new window.
subprocess.run(["timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Brindlow Update$",
                "windowfocus", "--sync"], check=True, stdout=subprocess.DEVNULL)

# After the login: the list, named by the prompt that asks to choose, has the
# focus.
frame = wait_for("the game list", lambda: the_frame() and with_role(the_frame(), pyatspi.ROLE_LIST)
                 and the_frame())
game_list = with_role(frame, pyatspi.ROLE_LIST)[0]
wait_for("the focus on the list", lambda: "focused" in states(game_list))
transcript(frame, "game list")
check_frame(frame, "game list")
labels = [label.name for label in with_role(frame, pyatspi.ROLE_LABEL)]
if not game_list.name or game_list.name not in labels:
    fail("the list is named %r, not by the prompt among the labels %r" % (game_list.name, labels))
items = [a for a in tree(game_list) if a is not game_list]
if len(items) != 3:
    fail("the list shows %d items, not 3" % len(items))

# What a reader is told from now on, in order: a label's new name (which a
# reader does not speak) and each control that gains the focus (which it
# speaks, with the name it has then).
told = []


def on_event(event):
    if event.type.startswith("object:property-change:accessible-name"):
        told.append(("name", event.source.getRole(), str(event.any_data)))
    elif event.detail1 == 1:
        told.append(("focus", event.source.getRole(), event.source.name))


pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name",
                                       "object:state-changed:focused")

# The player chooses the first game and presses Enter.
subprocess.run(["timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Brindlow Update$",
                "windowfocus", "--sync", "key", "--delay", "100", "Down", "Return"], check=True)


def outcome():
    current = the_frame()
    for label in with_role(current, pyatspi.ROLE_LABEL):
        if ADDRESS in label.name and "focused" in states(label):
            return current
    return None


# After the check: the outcome with the address has the focus, so a reader
# speaks it; the hidden list, its items and OK are out of the tree.
frame = wait_for("the focused outcome", outcome)
transcript(frame, "outcome")
check_frame(frame, "outcome")
if with_role(frame, pyatspi.ROLE_LIST) or with_role(frame, pyatspi.ROLE_LIST_ITEM):
    fail("the hidden list is still in the tree")
if [b for b in with_role(frame, pyatspi.ROLE_PUSH_BUTTON) if b.name == "OK"]:
    fail("the hidden OK button is still in the tree")
speaking = [describe(a) for a in focused(frame)]
if len(speaking) != 1:
    fail("not exactly one focused object: %r" % speaking)


def outcome_told():
    named = [i for i, (kind, role, text) in enumerate(told)
             if kind == "name" and role == pyatspi.ROLE_LABEL and ADDRESS in text]
    return named and [(kind, text) for kind, role, text in told[named[-1] + 1:]
                      if kind == "focus" and role == pyatspi.ROLE_LABEL]


# A reader speaks the status when the focus comes to it: the focus must come
# after the outcome is its text, and not leave it with the prompt.
arrivals = wait_for("the focus to come to the status once it holds the outcome", outcome_told, 5)
if ADDRESS not in arrivals[-1][1]:
    fail("the focus came to the status while it said %r" % arrivals[-1][1])

# The keyboard alone copies the outcome: Tab goes to the close button and
# back to the status, Ctrl+A selects all of it and Ctrl+C copies it (real key
# events through the X server; the clipboard read back as another program
# would).
status = [a for a in tree(frame) if ADDRESS in a.name][0]
subprocess.run(["timeout", "20", "xdotool", "search", "--onlyvisible", "--name", "^Brindlow Update$",
                "windowfocus", "--sync", "key", "--delay", "100", "Tab", "Tab", "ctrl+a",
                "ctrl+c"], check=True)
wait_for("the status to have the focus again", lambda: "focused" in states(status))


def clipboard():
    copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                            text=True, timeout=5)
    return copied.stdout if copied.returncode == 0 else None


copied = wait_for("the outcome in the clipboard", lambda: clipboard() and ADDRESS in clipboard()
                  and clipboard())
if copied.replace("\n", "\r\n") != status.name:
    fail("the clipboard holds %r, not the status %r" % (copied, status.name))
print("accessibility test: the reader reads the list by its prompt and speaks the outcome;"
      " the keys copy it")
