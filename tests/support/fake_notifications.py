#!/usr/bin/python3
"""A small desktop notification service for tests, on the bus DBUS_SESSION_BUS_ADDRESS names.

It serves org.freedesktop.Notifications (GetCapabilities, GetServerInformation, Notify,
CloseNotification) and keeps every notice until it is closed, as a daemon whose notices wait
for the user does. Each call is appended to the log file as one line:

  Notify 1 timeout=0 actions=default:Open,update:Update now summary=... body=...
  CloseNotification 1

A test plays the user through the extra interface org.vortel.test.Notifications:
InvokeAction(id, key) sends ActionInvoked for that notice, then NotificationClosed with the
reason "dismissed by the user", as a daemon does when an action button is pressed.
Prints "ready" once the name is owned.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"
TEST_INTERFACE = "org.vortel.test.Notifications"
DISMISSED = 2
CLOSED_BY_CALL = 3


def log(line):
    with open(LOG_PATH, "a") as out:
        out.write(line + "\n")


def one_line(text):
    return str(text).replace("\n", " ")


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1
        self.shown = set()

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "persistence"]

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake-notifications", "vortel tests", "1.0", "1.2")

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        notice = int(replaces_id) if replaces_id and int(replaces_id) in self.shown else self.next_id
        if notice == self.next_id:
            self.next_id += 1
        self.shown.add(notice)
        pairs = [f"{actions[i]}:{actions[i + 1]}" for i in range(0, len(actions) - 1, 2)]
        log(f"Notify {notice} timeout={int(expire_timeout)} actions={','.join(pairs)} "
            f"summary={one_line(summary)} body={one_line(body)}")
        return dbus.UInt32(notice)

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notice):
        log(f"CloseNotification {int(notice)}")
        if int(notice) in self.shown:
            self.shown.discard(int(notice))
            self.NotificationClosed(notice, dbus.UInt32(CLOSED_BY_CALL))

    @dbus.service.signal(INTERFACE, signature="uu")
    def NotificationClosed(self, notice, reason):
        pass

    @dbus.service.signal(INTERFACE, signature="us")
    def ActionInvoked(self, notice, key):
        pass

    @dbus.service.method(TEST_INTERFACE, in_signature="us", out_signature="b")
    def InvokeAction(self, notice, key):
        if int(notice) not in self.shown:
            return False
        log(f"InvokeAction {int(notice)} {key}")
        self.ActionInvoked(notice, key)
        self.shown.discard(int(notice))
        self.NotificationClosed(notice, dbus.UInt32(DISMISSED))
        return True


def main():
    global LOG_PATH
    LOG_PATH = sys.argv[1]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus)
    name = dbus.service.BusName(BUS_NAME, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
