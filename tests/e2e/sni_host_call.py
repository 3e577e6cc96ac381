#!/usr/bin/python3
# What a tray host does to a StatusNotifierItem on a click, for tests:
#   sni_host_call.py activate|secondary-activate|context-menu <service> <item path>
#   sni_host_call.py menu <service> <menu path>            prints "LABEL <label>" per item
#   sni_host_call.py click <service> <menu path> <label>   clicks the item with that label
# Prints the D-Bus error name and exits 1 when the item refuses.
import sys

import dbus

ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'


def menu_items(menu):
    _revision, (_id, _props, children) = menu.GetLayout(0, -1, dbus.Array([], signature='s'),
                                                          dbus_interface=MENU)
    for item_id, props, _children in children:
        if props.get('visible', True) and props.get('type', 'standard') != 'separator':
            yield int(item_id), str(props.get('label', ''))


def main():
    action, service, path = sys.argv[1:4]
    target = dbus.SessionBus().get_object(service, path)
    if action in ('activate', 'secondary-activate', 'context-menu'):
        method = {'activate': 'Activate', 'secondary-activate': 'SecondaryActivate',
                  'context-menu': 'ContextMenu'}[action]
        # Where a panel would put it: near the screen's top left corner.
        getattr(target, method)(dbus.Int32(40), dbus.Int32(30), dbus_interface=ITEM)
    elif action == 'menu':
        for _id, label in menu_items(target):
            print('LABEL ' + label)
    elif action == 'click':
        ids = [item_id for item_id, label in menu_items(target) if label == sys.argv[4]]
        if not ids:
            print('no item labelled ' + sys.argv[4])
            return 1
        target.AboutToShow(dbus.Int32(0), dbus_interface=MENU)
        target.Event(dbus.Int32(ids[0]), 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                     dbus_interface=MENU)
    print('OK')
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except dbus.exceptions.DBusException as e:
        print('ERROR ' + (e.get_dbus_name() or '') + ' ' + e.get_dbus_message())
        sys.exit(1)
