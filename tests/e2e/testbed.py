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

def driver_link(path, bus, driver):
    """A device's link to its driver, relative as sysfs makes it."""
    return f"L: driver={os.path.relpath(f'/bus/{bus}/drivers/{driver}', path)}\n"


def usb_adapter(node, number, usb_path, driver, vendor, product_id, strings):
    """A USB serial adapter that hangs off a usb-serial port: its tty, the
    port, the USB interface and the USB device at `usb_path` below the bus
    ("1-2", or "1-4/1-4.1" behind a hub on port 4), with its own strings."""
    device = f"/devices/pci0000:00/0000:00:14.0/usb1/{usb_path}"
    interface = f"{device}/{usb_path.split('/')[-1]}:1.0"
    attributes = "".join(f"A: {name}={value}\n" for name, value in strings.items())
    return f"""
P: {interface}/{node}/tty/{node}
N: {node}
E: DEVNAME=/dev/{node}
E: SUBSYSTEM=tty
A: dev=188:{number}

P: {interface}/{node}
E: SUBSYSTEM=usb-serial
E: DRIVER={driver}
A: port_number=0
{driver_link(f"{interface}/{node}", "usb-serial", driver)}
P: {interface}
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
E: DRIVER={driver}
{driver_link(interface, "usb", driver)}
P: {device}
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DRIVER=usb
A: idVendor={vendor}
A: idProduct={product_id}
{attributes}{driver_link(device, "usb", "usb")}"""


# Two CH340 adapters of one make without serial numbers, on two ports of a
# hub on port 4, a CP2102 and a PL2303 on ports 5 and 6, and an FTDI
# adapter on port 2.
CH340 = {"product": "USB2.0-Serial"}
USB_ADAPTERS = (usb_adapter("ttyUSB7", 7, "1-2", "ftdi_sio", "0403", "6001",
                            {"manufacturer": "FTDI", "product": "FT232R USB UART", "serial": "A6008isP"})
                + usb_adapter("ttyUSB8", 8, "1-4/1-4.1", "ch341", "1a86", "7523", CH340)
                + usb_adapter("ttyUSB9", 9, "1-4/1-4.2", "ch341", "1a86", "7523", CH340)
                + usb_adapter("ttyUSB10", 10, "1-5", "cp210x", "10c4", "ea60",
                              {"manufacturer": "Silicon Labs", "product": "CP2102 USB to UART Bridge Controller",
                               "serial": "0001"})
                + usb_adapter("ttyUSB11", 11, "1-6", "pl2303", "067b", "2303",
                              {"manufacturer": "Prolific Technology Inc.", "product": "USB-Serial Controller"})
                + """
P: /devices/pci0000:00/0000:00:14.0/usb1/1-4
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DRIVER=usb
A: idVendor=05e3
A: idProduct=0608
A: product=USB2.0 Hub
L: driver=../../../../bus/usb/drivers/usb
""")

# A rack: the USB adapters above, a CDC-ACM instrument without a serial
# number and a platform port with a 16550A UART (type 4), besides the
# empty ports.
RIG = """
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
""" + USB_ADAPTERS + EMPTY_PORTS

# The links udev makes: by make and serial number (the two CH340s share one
# name, which names the one udev saw last), and by the USB port.
FTDI_BY_ID = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0"
CH340_BY_ID = "/dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0"
BY_ID = {
    "/dev/ttyUSB7": FTDI_BY_ID,
    "/dev/ttyUSB9": CH340_BY_ID,
    "/dev/ttyUSB10": "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0",
    "/dev/ttyUSB11": "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0",
}
BY_PATH = {
    "/dev/ttyACM3": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0",
    "/dev/ttyUSB7": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
    "/dev/ttyUSB8": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4.1:1.0-port0",
    "/dev/ttyUSB9": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4.2:1.0-port0",
    "/dev/ttyUSB10": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0",
    "/dev/ttyUSB11": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:6:1.0-port0",
}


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
    """A testbed holding the rack, with udev's by-id and by-path links."""
    bed = Testbed(RIG)
    for node, link in [*BY_ID.items(), *BY_PATH.items()]:
        bed.link(link, node)
    return bed
