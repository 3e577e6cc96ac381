#!/usr/bin/python3
# A StatusNotifierWatcher and host for tests: owns the watcher name on the session bus, accepts
# item registrations, prints each item's properties once it has registered and again whenever
# the item signals a change (as a panel would redraw it). sni_host_call.py clicks the item.
import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
IFACE = 'org.kde.StatusNotifierWatcher'
ITEM = 'org.kde.StatusNotifierItem'


def pixmap_text(pixmaps):
    # The largest picture, as WxH, or "bad" when its bytes do not fill it (ARGB32 each).
    if not pixmaps:
        return ''
    w, h, data = max(pixmaps, key=lambda p: int(p[0]) * int(p[1]))
    return '%dx%d' % (w, h) if w > 0 and h > 0 and len(data) == w * h * 4 else 'bad'


def describe(name, path):
    props = bus.get_object(name, path).GetAll(ITEM, dbus_interface='org.freedesktop.DBus.Properties')
    tooltip = props.get('ToolTip')
    fields = [('Id', props.get('Id', '')), ('Status', props.get('Status', '')),
              ('Title', props.get('Title', '')), ('IconName', props.get('IconName', '')),
              ('Pixmap', pixmap_text(props.get('IconPixmap', []))),
              ('ItemIsMenu', props.get('ItemIsMenu', '')),
              ('ToolTip', tooltip[2] if tooltip else '')]
    return ' '.join('%s=%s' % kv for kv in fields) + \
        ' Service=%s Path=%s Menu=%s' % (name, path, props.get('Menu', ''))


class Watcher(dbus.service.Object):
    def __init__(self):
        self.items = []
        dbus.service.Object.__init__(self, bus, '/StatusNotifierWatcher')

    @dbus.service.method(IFACE, in_signature='s', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith('/') else '/StatusNotifierItem'
        name = sender if service.startswith('/') else service
        self.items.append(name + path)

        def changed(*_args, signal=None):
            print('CHANGED %s %s' % (signal, describe(name, path)), flush=True)
        for signal in ('NewTitle', 'NewIcon', 'NewToolTip', 'NewStatus'):
            bus.add_signal_receiver(changed, signal_name=signal, dbus_interface=ITEM, bus_name=name, path=path,
                                    member_keyword='signal')

        def report():
            print('ITEM ' + describe(name, path), flush=True)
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
