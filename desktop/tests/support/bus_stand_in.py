"""Serving a test's stand-in objects on the session bus under their own names."""
import sys

from gi.repository import Gio, GLib


def serve(conn, services, on_call):
    """Registers each (name, path, introspection XML) object with on_call, owns
    its name (refusing to queue behind another owner), prints "ready" once all
    are owned and runs the main loop. Returns 1 when a name has another owner."""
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
