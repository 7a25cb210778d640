#!/usr/bin/python3
"""A small udisks2 service for tests, on the bus DBUS_SYSTEM_BUS_ADDRESS names.

It serves what VORTEL asks of udisks2 (Manager.GetBlockDevices; Block with Format;
Filesystem with Mount, Unmount and MountPoints; Drive with Removable and PowerOff) for
real block devices (loop devices) given in a JSON file:

  {"volumes": [{"name": "card", "device": "/dev/loop3", "mount_at": "/tmp/x/mnt",
                "removable": true, "hint_ignore": false, "fail_format": false, "fail_unmount": false,
                "mount_after_format_at": "/tmp/x/moved", "hang_on": "GetAll"}]}

Mount points are read from the real mount table; Mount and Unmount mount and unmount for
real; Format runs mkfs; PowerOff detaches the loop device. Each method call is appended to
the log file as one line ("Format card ext4 LABEL"). A volume's "hang_on" names a method
that never returns once called (for that volume; GetBlockDevices for the service), which
stops the whole service as a hung daemon would. Prints "ready" once the name is owned.
"""
import json
import os
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.UDisks2"
ROOT = "/org/freedesktop/UDisks2"
PROPS = "org.freedesktop.DBus.Properties"
MANAGER = "org.freedesktop.UDisks2.Manager"
BLOCK = "org.freedesktop.UDisks2.Block"
FILESYSTEM = "org.freedesktop.UDisks2.Filesystem"
DRIVE = "org.freedesktop.UDisks2.Drive"


class Failed(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.UDisks2.Error.Failed"


class Busy(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.UDisks2.Error.DeviceBusy"


def log(line):
    with open(LOG_PATH, "a") as out:
        out.write(line + "\n")


def hang_if(volume, method):
    if volume.get("hang_on") == method:
        log(method + " hangs")
        while True:
            time.sleep(3600)


def run(*command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def unescape(field):
    return field.encode().decode("unicode_escape")


def mount_points(device):
    points = []
    with open("/proc/self/mounts") as table:
        for line in table:
            fields = line.split()
            if len(fields) >= 2 and fields[0] == device:
                points.append(unescape(fields[1]))
    return points


def probe(device, tag):
    result = subprocess.run(["blkid", "-p", "-o", "value", "-s", tag, device],
                            capture_output=True, text=True)
    return result.stdout.strip()


def bytestring(text):
    return dbus.ByteArray(text.encode() + b"\0")


class PropertiesObject(dbus.service.Object):
    def properties(self, interface):
        return {}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        hang_if(self.volume, "Get")
        values = self.properties(interface)
        if name not in values:
            raise dbus.DBusException("no property " + name,
                                     name="org.freedesktop.DBus.Error.InvalidArgs")
        return values[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        hang_if(self.volume, "GetAll")
        return dbus.Dictionary(self.properties(interface), signature="sv")


class Drive(PropertiesObject):
    def __init__(self, bus, volume):
        self.volume = volume
        self.path = ROOT + "/drives/" + volume["name"]
        super().__init__(bus, self.path)

    def properties(self, interface):
        if interface != DRIVE:
            return {}
        return {"Removable": dbus.Boolean(self.volume.get("removable", True)),
                "MediaRemovable": dbus.Boolean(self.volume.get("removable", True)),
                "CanPowerOff": dbus.Boolean(True)}

    @dbus.service.method(DRIVE, in_signature="a{sv}", out_signature="")
    def PowerOff(self, options):
        log("PowerOff " + self.volume["name"])
        hang_if(self.volume, "PowerOff")
        if mount_points(self.volume["device"]):
            raise Failed("the drive's file system is still mounted")
        run("losetup", "-d", self.volume["device"])
        self.volume["powered_off"] = True


class Block(PropertiesObject):
    def __init__(self, bus, volume, drive):
        self.volume = volume
        self.drive = drive
        # Named as udisks2 names them: after the kernel's device name.
        self.path = ROOT + "/block_devices/" + os.path.basename(volume["device"])
        super().__init__(bus, self.path)

    def properties(self, interface):
        device = self.volume["device"]
        if interface == BLOCK:
            return {"Device": bytestring(device),
                    "Drive": dbus.ObjectPath(self.drive.path),
                    "IdType": probe(device, "TYPE"),
                    "IdLabel": probe(device, "LABEL"),
                    "HintIgnore": dbus.Boolean(self.volume.get("hint_ignore", False))}
        if interface == FILESYSTEM:
            points = [bytestring(p) for p in mount_points(device)]
            return {"MountPoints": dbus.Array(points, signature="ay")}
        return {}

    @dbus.service.method(FILESYSTEM, in_signature="a{sv}", out_signature="")
    def Unmount(self, options):
        log("Unmount " + self.volume["name"])
        hang_if(self.volume, "Unmount")
        if self.volume.get("fail_unmount"):
            raise Busy("target is busy")
        points = mount_points(self.volume["device"])
        if not points:
            raise Failed("not mounted")
        for point in points:
            if not run("umount", point):
                raise Busy("target is busy")

    @dbus.service.method(FILESYSTEM, in_signature="a{sv}", out_signature="s")
    def Mount(self, options):
        log("Mount " + self.volume["name"])
        target = self.volume.pop("next_mount_at", None) or self.volume["mount_at"]
        run("mkdir", "-p", target)
        if not run("mount", self.volume["device"], target):
            raise Failed("cannot mount")
        return target

    @dbus.service.method(BLOCK, in_signature="sa{sv}", out_signature="")
    def Format(self, fs_type, options):
        label = str(options.get("label", ""))
        log("Format %s %s %s" % (self.volume["name"], fs_type, label))
        if mount_points(self.volume["device"]):
            raise Busy("the file system is mounted")
        if self.volume.get("fail_format"):
            raise Failed("formatting failed")
        command = ["mkfs.ext4", "-q", "-F", "-L", label] if fs_type == "ext4" else ["mkfs." + fs_type, "-n", label]
        if not run(*command, self.volume["device"]):
            raise Failed("mkfs failed")
        if "mount_after_format_at" in self.volume:
            self.volume["next_mount_at"] = self.volume["mount_after_format_at"]


class Manager(dbus.service.Object):
    def __init__(self, bus, blocks):
        self.blocks = blocks
        super().__init__(bus, ROOT + "/Manager")

    @dbus.service.method(MANAGER, in_signature="a{sv}", out_signature="ao")
    def GetBlockDevices(self, options):
        for block in self.blocks:
            hang_if(block.volume, "GetBlockDevices")
        return dbus.Array([dbus.ObjectPath(b.path) for b in self.blocks
                           if not b.volume.get("powered_off")], signature="o")


def main():
    global LOG_PATH
    config_path, LOG_PATH = sys.argv[1], sys.argv[2]
    with open(config_path) as config:
        volumes = json.load(config)["volumes"]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    blocks = []
    for volume in volumes:
        drive = Drive(bus, volume)
        blocks.append(Block(bus, volume, drive))
    manager = Manager(bus, blocks)
    name = dbus.service.BusName(BUS_NAME, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    main()
