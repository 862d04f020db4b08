#!/usr/bin/python3
"""Listens on the accessibility bus as a screen reader does, for the app tests.

It registers for every object, window and focus event, so that the toolkit of each application on the bus sends
them all, and it asks about the source of each event (role, name, states, parent, children) before it reports it,
as a screen reader does before it speaks. What it heard goes to standard output, one JSON object a line:
  {"event": "object:state-changed:focused", "detail": 1, "role": "push button", "name": "Join", ...}
It answers requests read from standard input, one JSON object a line, with one line {"reply": ..., ...}:
  {"op": "frames"}   the applications' windows now: [{"app", "name", "states": [...]}]
  {"op": "focused"}  the object that has the keyboard focus now in the active window: {"role", "name"} or null
Prints {"ready": true} once its listeners are registered. Ends when standard input closes.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Read out in full, as a screen reader does when one shows: its own words and those of what it holds.
SPOKEN_WHEN_SHOWN = {"alert", "notification"}
# A tree walk for the focused object stops here: a window of the app holds far fewer.
WALK_LIMIT = 4000


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def states_of(accessible):
    states = accessible.get_state_set()
    return sorted(Atspi.StateType(s).value_nick for s in states.get_states())


def words_of(accessible, depth=0):
    """The accessible's name, description and text, then its children's, as a screen reader reads an alert."""
    words = []
    try:
        for part in (accessible.get_name(), accessible.get_description()):
            if part:
                words.append(part)
        text = accessible.get_text_iface()
        if text is not None:
            content = text.get_text(0, -1)
            if content and content not in words:
                words.append(content)
        if depth < 6:
            for index in range(min(accessible.get_child_count(), 50)):
                child = accessible.get_child_at_index(index)
                if child is not None:
                    words.extend(words_of(child, depth + 1))
    except GLib.Error:
        pass
    return words


def describe(accessible):
    """What a screen reader asks about an event's source before it says anything."""
    if accessible is None:
        return {}
    try:
        record = {
            "role": accessible.get_role_name(),
            "name": accessible.get_name() or "",
            "description": accessible.get_description() or "",
            "states": states_of(accessible),
            "pid": accessible.get_process_id(),
        }
        parent = accessible.get_parent()
        if parent is not None:
            record["parentRole"] = parent.get_role_name()
            parent.get_child_count()
        record["children"] = accessible.get_child_count()
        return record
    except GLib.Error as error:
        return {"error": error.message}


def on_event(event):
    record = {"event": event.type, "detail": event.detail1}
    record.update(describe(event.source))
    if event.type == "object:state-changed:showing" and event.detail1 and record.get("role") in SPOKEN_WHEN_SHOWN:
        record["words"] = words_of(event.source)
    say(record)


def frames():
    found = []
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for f in range(app.get_child_count()):
            frame = app.get_child_at_index(f)
            if frame is None:
                continue
            try:
                # Asked now, not from what earlier events left in the cache: a window that closed sends none.
                frame.clear_cache()
                found.append({"app": app.get_name(), "name": frame.get_name(), "role": frame.get_role_name(),
                              "states": states_of(frame)})
            except GLib.Error:
                pass
    return found


def focused():
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        for f in range(app.get_child_count() if app is not None else 0):
            frame = app.get_child_at_index(f)
            if frame is None:
                continue
            frame.clear_cache()
            if not frame.get_state_set().contains(Atspi.StateType.ACTIVE):
                continue
            # The deepest focused object: the focus scopes around a focused control say they have the focus too.
            pending, seen, found = [(frame, 0)], 0, None
            while pending and seen < WALK_LIMIT:
                node, depth = pending.pop()
                seen += 1
                try:
                    node.clear_cache()
                    node_states = node.get_state_set()
                    if node_states.contains(Atspi.StateType.FOCUSED) and (found is None or depth > found[1]):
                        found = ({"role": node.get_role_name(), "name": node.get_name() or "",
                                  "frame": frame.get_name()}, depth)
                    if not node_states.contains(Atspi.StateType.SHOWING) and node is not frame:
                        continue
                    for index in range(node.get_child_count()):
                        child = node.get_child_at_index(index)
                        if child is not None:
                            pending.append((child, depth + 1))
                except GLib.Error:
                    continue
            if found is not None:
                return found[0]
    return None


def on_request(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Atspi.event_quit()
        return False
    try:
        request = json.loads(line)
        op = request.get("op")
        if op == "frames":
            say({"reply": "frames", "frames": frames()})
        elif op == "focused":
            say({"reply": "focused", "focused": focused()})
        else:
            say({"reply": "error", "error": "unknown op %r" % op})
    except (ValueError, GLib.Error) as error:
        say({"reply": "error", "error": str(error)})
    return True


def main():
    # A call's answer is waited for up to 10 s (libatspi's default is under a second, 15 s for an app that has just
    # started), and only then is the app taken for hung: an app under the sanitizers on a loaded machine answers
    # slowly, and an event whose source could not be asked about is one the test never hears.
    Atspi.set_timeout(10000, 30000)
    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:", "window:", "focus:"):
        listener.register(kind)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_request)
    say({"ready": True})
    Atspi.event_main()


if __name__ == "__main__":
    main()
