#!/usr/bin/env python3
"""Stand-in for the desktop's idle-time and screen-saver services.

Owns the requested names on the session bus, answers like the desktop does,
appends every call it receives to a log file ("interface.method" per line)
and prints "ready" on stdout once all names are owned.
"""
import argparse
import os
import sys

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/support"))
from bus_stand_in import serve  # noqa: E402

MUTTER = "org.gnome.Mutter.IdleMonitor"
FREEDESKTOP = "org.freedesktop.ScreenSaver"
GNOME = "org.gnome.ScreenSaver"

MUTTER_XML = """<node><interface name="org.gnome.Mutter.IdleMonitor">
  <method name="GetIdletime"><arg type="t" direction="out"/></method>
</interface></node>"""


def screensaver_xml(name):
    return f"""<node><interface name="{name}">
  <method name="GetActive"><arg type="b" direction="out"/></method>
</interface></node>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--idle-ms", type=int, help="answer GetIdletime with this")
    parser.add_argument("--idle-never-answers", action="store_true",
                        help="own the idle monitor but never reply")
    parser.add_argument("--idle-fails", action="store_true",
                        help="own the idle monitor but reply with an error")
    parser.add_argument("--freedesktop", choices=["true", "false"])
    parser.add_argument("--gnome", choices=["true", "false"])
    args = parser.parse_args()

    log = open(args.log, "a", encoding="utf-8")
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    pending = []  # invocations kept unanswered on purpose

    def on_call(_conn, _sender, _path, interface, method, _params, invocation):
        log.write(f"{interface}.{method}\n")
        log.flush()
        if interface == MUTTER:
            if args.idle_never_answers:
                pending.append(invocation)
            elif args.idle_fails:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "no idle time")
            else:
                invocation.return_value(GLib.Variant("(t)", (args.idle_ms,)))
        elif interface == FREEDESKTOP:
            invocation.return_value(GLib.Variant("(b)", (args.freedesktop == "true",)))
        else:
            invocation.return_value(GLib.Variant("(b)", (args.gnome == "true",)))

    services = []
    if args.idle_ms is not None or args.idle_never_answers or args.idle_fails:
        services.append((MUTTER, "/org/gnome/Mutter/IdleMonitor/Core", MUTTER_XML))
    if args.freedesktop:
        services.append((FREEDESKTOP, "/org/freedesktop/ScreenSaver", screensaver_xml(FREEDESKTOP)))
    if args.gnome:
        services.append((GNOME, "/org/gnome/ScreenSaver", screensaver_xml(GNOME)))

    return serve(conn, services, on_call)


if __name__ == "__main__":
    sys.exit(main())
