#!/usr/bin/env python3
"""Stand-in for the desktop's idle-time and screen-saver services.

Owns the requested names on the session bus, answers like the desktop does,
appends every call it receives to a log file ("interface.method" per line)
and prints "ready" on stdout once all names are owned.
"""
import argparse
import sys

from gi.repository import Gio, GLib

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

    for name, path, xml in services:
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        conn.register_object(path, info, on_call, None, None)
        reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "RequestName",
                               GLib.Variant("(su)", (name, 4)),  # DO_NOT_QUEUE
                               GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:  # PRIMARY_OWNER
            print(f"cannot own {name}", file=sys.stderr)
            return 1

    print("ready", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
