#!/usr/bin/python3
# A StatusNotifierWatcher for tests: owns the watcher name on the session bus, accepts item
# registrations and prints each item's properties once it has registered.
import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
IFACE = 'org.kde.StatusNotifierWatcher'


class Watcher(dbus.service.Object):
    def __init__(self):
        self.items = []
        dbus.service.Object.__init__(self, bus, '/StatusNotifierWatcher')

    @dbus.service.method(IFACE, in_signature='s', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith('/') else '/StatusNotifierItem'
        name = sender if service.startswith('/') else service
        self.items.append(name + path)

        def report():
            props = bus.get_object(name, path).GetAll(
                'org.kde.StatusNotifierItem', dbus_interface='org.freedesktop.DBus.Properties')
            keys = ('Id', 'Status', 'Title', 'IconName')
            print('ITEM ' + ' '.join('%s=%s' % (k, props.get(k, '')) for k in keys) +
                  ' Service=%s Path=%s Menu=%s' % (name, path, props.get('Menu', '')), flush=True)
            return False
        GLib.idle_add(report)

    @dbus.service.method(IFACE, in_signature='s')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {'IsStatusNotifierHostRegistered': dbus.Boolean(True), 'ProtocolVersion': dbus.Int32(0),
                'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s')}


name = dbus.service.BusName('org.kde.StatusNotifierWatcher', bus)
watcher = Watcher()
print('WATCHER READY', flush=True)
GLib.MainLoop().run()
