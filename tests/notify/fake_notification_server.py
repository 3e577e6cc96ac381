#!/usr/bin/python3
"""A desktop notification server for tests.

Owns org.freedesktop.Notifications on the session bus, appends one JSON line per Notify
call to the record file (and one per CloseNotification call to RECORD_FILE.closed), and
offers a control interface to press a button, dismiss a notification the way a user would,
close it for any other reason (expired, dropped by the server), or refuse every Notify.

usage: fake_notification_server.py RECORD_FILE [CAPABILITY,...]
"""
import json
import sys

import dbus
import dbus.exceptions
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "org.norvane.test.FakeNotifications"

REASON_DISMISSED = 2
REASON_CLOSED = 3


class Server(dbus.service.Object):
    def __init__(self, bus, record, caps):
        super().__init__(bus, PATH)
        self.record = record
        self.caps = caps
        self.next_id = 1
        self.refuse = False

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        if self.refuse:
            raise dbus.exceptions.DBusException("too many notifications", name=IFACE + ".Error.Refused")
        nid = int(replaces_id)
        if nid == 0:
            nid = self.next_id
            self.next_id += 1
        entry = {
            "id": nid,
            "replaces_id": int(replaces_id),
            "app_name": str(app_name),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(a) for a in actions],
            "hints": {str(k): int(v) if isinstance(v, dbus.Byte) else str(v) for k, v in hints.items()},
            "expire_timeout": int(timeout),
        }
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        with open(self.record + ".caps", "a", encoding="utf-8") as f:
            f.write("GetCapabilities\n")
        return self.caps

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake-notifications", "norvane-tests", "1.0", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        with open(self.record + ".closed", "a", encoding="utf-8") as f:
            f.write(json.dumps({"id": int(nid)}) + "\n")
        self.NotificationClosed(nid, REASON_CLOSED)

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    # --- control, for the tests ---------------------------------------------------------
    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def Invoke(self, nid, key):
        self.ActionInvoked(nid, key)
        self.NotificationClosed(nid, REASON_DISMISSED)

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def Dismiss(self, nid):
        self.NotificationClosed(nid, REASON_DISMISSED)

    @dbus.service.method(CONTROL, in_signature="uu", out_signature="")
    def CloseWithReason(self, nid, reason):
        self.NotificationClosed(nid, reason)

    @dbus.service.method(CONTROL, in_signature="as", out_signature="")
    def SetCapabilities(self, caps):
        self.caps = [str(c) for c in caps]

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def SetRefuse(self, refuse):
        self.refuse = bool(refuse)


def main():
    record = sys.argv[1]
    caps = sys.argv[2].split(",") if len(sys.argv) > 2 and sys.argv[2] else []
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, record, caps)
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == "__main__":
    main()
