#pragma once
// What a user refused by a device's access rights can do about it, in the
// window's words; one source file per system. Empty where the system has no
// such refusal.

#include "PortProblem.h"

#include <QString>

QString permissionAdvice(const PortProblem &problem, const QString &device);
