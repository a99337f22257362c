#!/usr/bin/env python3
"""Stand-in for the desktop's notification service (org.freedesktop.Notifications).

Appends every Notify call to a log file as one JSON line {"app_name", "app_icon",
"summary", "body", "hints"} (hints with string values only) and prints "ready"
on stdout once it owns the name. With --never-answer it keeps every call
unanswered, like a hung daemon.
"""
import argparse
import json
import os
import sys

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/support"))
from bus_stand_in import serve  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--never-answer", action="store_true")
    args = parser.parse_args()

    log = open(args.log, "a", encoding="utf-8")
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    pending = []  # invocations kept unanswered on purpose
    next_id = [1]

    def on_call(_conn, _sender, _path, _interface, method, params, invocation):
        if method == "Notify":
            app_name, _replaces, app_icon, summary, body, _actions, hints, _timeout = params.unpack()
            strings = {k: v for k, v in hints.items() if isinstance(v, str)}
            log.write(json.dumps({"app_name": app_name, "app_icon": app_icon, "summary": summary,
                                  "body": body, "hints": strings}) + "\n")
            log.flush()
            if args.never_answer:
                pending.append(invocation)
                return
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
            next_id[0] += 1
        elif args.never_answer:
            pending.append(invocation)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    return serve(conn, [(NAME, PATH, XML)], on_call)


if __name__ == "__main__":
    sys.exit(main())
