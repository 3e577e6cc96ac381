#!/usr/bin/python3
"""Holds the program's single-instance name on the session bus the way a copy that is just
quitting does, so a new launch's registration fails:
  fake_quitting_instance.py quit    leaves the bus on the first call it gets, without replying
                                    ("Message recipient disconnected"), as a copy quitting does
  fake_quitting_instance.py refuse  answers every call with an error and stays
Prints "INSTANCE READY" once it owns the name."""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "com.halvex.norvane"
mode = sys.argv[1]

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()


def on_message(connection, message):
    if not isinstance(message, dbus.lowlevel.MethodCallMessage) or message.get_destination() != NAME:
        return None
    if mode == "quit":
        print("INSTANCE QUITS on", message.get_member(), flush=True)
        os._exit(0)
    reply = dbus.lowlevel.ErrorMessage(message, "org.freedesktop.DBus.Error.Failed", "refusing")
    connection.send_message(reply)
    print("INSTANCE REFUSED", message.get_member(), flush=True)
    return dbus.lowlevel.HANDLER_RESULT_HANDLED


bus.add_message_filter(on_message)
if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit("name taken")
print("INSTANCE READY", flush=True)
loop.run()
