#pragma once
// Which device a port name stands for, as far as the system names it: a
// name may come to stand for another device (a USB adapter pulled and
// another given its node, two adapters whose names swap as they enumerate),
// and a lost port is reopened only onto the device it had. PortSystem says
// what the system knows (PortSystem::identify).

#include <QString>

struct DeviceIdentity {
    // The device node the name leads to now, links resolved ("/dev/ttyUSB0",
    // "COM3"); empty when there is none.
    QString node;
    // A name of the device itself, which goes with it from node to node: a
    // USB adapter's vendor, product, serial number and interface
    // ("usb 0403:6001 A1B2C3 if00"). Empty where the system names the
    // device by its place only (a pseudo-terminal, an on-board port).
    QString hardware;
    // Its /dev/serial/by-id name, where it has one.
    QString byId;
    // Which allocation of its node this is, where a node once freed is never
    // given back to the device that had it (a pseudo-terminal: the time the
    // system made it); empty elsewhere.
    QString allocation;
    // When the name itself was made, where it is a link ("/tmp/ttyVK1" ->
    // /dev/pts/4); empty where the name is the node.
    QString linkMade;

    // The system names the device itself.
    bool known() const { return !hardware.isEmpty(); }

    // Whether `now` may be the device `before` was: the same hardware where
    // the system named it before, and not its node allocated anew under the
    // same name (the node itself, or a link left as it was). A link made anew
    // says the device is back, as a re-plugged adapter's node does; a device
    // named by place only cannot be told from another then: the module's own
    // number tells.
    static bool same(const DeviceIdentity &before, const DeviceIdentity &now)
    {
        if (!before.allocation.isEmpty() && before.node == now.node && before.allocation != now.allocation &&
            before.linkMade == now.linkMade)
            return false;
        return !before.known() || before.hardware == now.hardware;
    }
};
