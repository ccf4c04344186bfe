"""A mock rig for `scopetest --list`: umockdev's testbed stands in for sysfs
and /dev. A program run under umockdev's preload library (umockdev-wrapper)
with UMOCKDEV_DIR naming the testbed sees the testbed's /sys instead of the
machine's, the testbed's files in /dev and /proc in place of the machine's,
and the machine's other files as they are. The testbed's device nodes are
pseudo-terminals, so nothing here ever reaches a real device.

The descriptions are in umockdev-record's format: a paragraph per device,
P: its sysfs path, N: its node in /dev, E: udev properties, A: sysfs
attributes, L: sysfs links. The device numbers are ones that a test machine
is unlikely to have in use (the program also matches a device by its
number), hence ttyUSB7 rather than ttyUSB0."""
import os

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import UMockdev  # noqa: E402

# What the kernel makes on a PC without serial hardware: a virtual console,
# and 8250 ports at the legacy addresses where no UART answered (type 0),
# under the serial core's port and controller devices (Linux 6.3 on).
EMPTY_PORTS = """
P: /devices/virtual/tty/tty0
N: tty0
E: DEVNAME=/dev/tty0
E: SUBSYSTEM=tty
A: dev=4:0

P: /devices/platform/serial8250/serial8250:0/serial8250:0.5/tty/ttyS5
N: ttyS5
E: DEVNAME=/dev/ttyS5
E: SUBSYSTEM=tty
A: dev=4:69
A: type=0

P: /devices/platform/serial8250/serial8250:0/serial8250:0.5
E: SUBSYSTEM=serial-base
E: DEVTYPE=port
L: driver=../../../../bus/serial-base/drivers/port

P: /devices/platform/serial8250/serial8250:0
E: SUBSYSTEM=serial-base
E: DEVTYPE=ctrl
L: driver=../../../bus/serial-base/drivers/ctrl

P: /devices/platform/serial8250
E: SUBSYSTEM=platform
E: DRIVER=serial8250
L: driver=../../bus/platform/drivers/serial8250
"""

# A rack: an FTDI USB adapter (tty, usb-serial port, USB interface, USB
# device), a CDC-ACM instrument without a serial number, and a platform
# port with a 16550A UART (type 4), besides the empty ports.
RIG = """
P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB7/tty/ttyUSB7
N: ttyUSB7
E: DEVNAME=/dev/ttyUSB7
E: SUBSYSTEM=tty
A: dev=188:7

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB7
E: SUBSYSTEM=usb-serial
E: DRIVER=ftdi_sio
L: driver=../../../../../../bus/usb-serial/drivers/ftdi_sio

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
E: DRIVER=ftdi_sio
L: driver=../../../../../bus/usb/drivers/ftdi_sio

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DRIVER=usb
A: idVendor=0403
A: idProduct=6001
A: manufacturer=FTDI
A: product=FT232R USB UART
A: serial=A6008isP
L: driver=../../../../bus/usb/drivers/usb

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM3
N: ttyACM3
E: DEVNAME=/dev/ttyACM3
E: SUBSYSTEM=tty
A: dev=166:3

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
E: DRIVER=cdc_acm
L: driver=../../../../../bus/usb/drivers/cdc_acm

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DRIVER=usb
A: idVendor=1209
A: idProduct=0001
A: manufacturer=Example Instruments
A: product=Data Logger
L: driver=../../../../bus/usb/drivers/usb

P: /devices/platform/serial8250/serial8250:0/serial8250:0.4/tty/ttyS4
N: ttyS4
E: DEVNAME=/dev/ttyS4
E: SUBSYSTEM=tty
A: dev=4:68
A: type=4

P: /devices/platform/serial8250/serial8250:0/serial8250:0.4
E: SUBSYSTEM=serial-base
E: DEVTYPE=port
L: driver=../../../../bus/serial-base/drivers/port
""" + EMPTY_PORTS

# The link udev makes for the FTDI adapter.
FTDI_BY_ID = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0"


class Testbed:
    """A testbed holding the devices described; removed with the object."""

    def __init__(self, description):
        self.bed = UMockdev.Testbed.new()
        self.root = self.bed.get_root_dir()
        if description:
            self.bed.add_from_string(description.lstrip("\n"))

    def path(self, path):
        """Where the testbed keeps what the program sees at `path`."""
        return self.root + path

    def link(self, link, node):
        """A symbolic link in the testbed's /dev, relative as udev makes them."""
        os.makedirs(os.path.dirname(self.path(link)), exist_ok=True)
        os.symlink(os.path.relpath(node, os.path.dirname(link)), self.path(link))

    def command(self, *args):
        """The command that runs `args` under the testbed's preload."""
        return ["umockdev-wrapper", *args]

    def env(self, **more):
        """The environment for command(): the testbed named, and the sanitizer
        runtimes of an instrumented build told that the preload library may
        come before them."""
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        return {**os.environ, "UMOCKDEV_DIR": self.root, "ASAN_OPTIONS": asan, **more}


def rig():
    """A testbed holding the rack, with udev's by-id link for the FTDI adapter."""
    bed = Testbed(RIG)
    bed.link(FTDI_BY_ID, "/dev/ttyUSB7")
    return bed
