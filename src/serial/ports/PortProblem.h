#pragma once
// Why a port could not be opened or was lost, in terms a user can act on.
// Both programs describe a port from this one classification (PortSystem):
// the window in its boxes, vk83ctl in its exit-2 messages.

#include <QString>

struct PortProblem {
    // Refused, TimedOut and HostNotFound are a network port's: the server
    // refused the connection, did not answer within the connect timeout, or
    // its name did not resolve.
    // Blocked: the device's modes allow it, but the device rules around the
    // process (a service's DevicePolicy=) do not.
    enum Reason { None, Busy, NoPermission, Missing, Other, Lost, Refused, TimedOut, HostNotFound, Blocked };
    Reason reason = None;
    QString systemText; // the system's own words, for Other
    // For NoPermission: who is refused, and the group that owns the device
    // ("root" when only a udev rule can give access).
    QString user;
    QString group;
    // For Busy, when the holder took the lock both programs honour: its
    // process, its program's name (from the system, else from the lock) and
    // the user who owns the lock.
    qint64 holderPid = 0;
    QString holderName;
    QString holderUser;
    // For Blocked: the device, the device rule that would let it through
    // ("DeviceAllow=char-ttyUSB rw"), and the service whose rules they are
    // when the process knows it.
    QString device;
    QString allowRule;
    QString unit;
};
