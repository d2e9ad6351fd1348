#pragma once
// Why a port could not be opened or was lost, in terms a user can act on.
// Both programs describe a port from this one classification (PortSystem):
// the window in its boxes, vk83ctl in its exit-2 messages.

#include <QString>

struct PortProblem {
    enum Reason { None, Busy, NoPermission, Missing, Other, Lost };
    Reason reason = None;
    QString systemText; // the system's own words, for Other
    // For NoPermission: who is refused, and the group that owns the device
    // ("root" when only a udev rule can give access).
    QString user;
    QString group;
    // For Busy, when the holder took the lock both programs honour.
    qint64 holderPid = 0;
    QString holderName;
};
