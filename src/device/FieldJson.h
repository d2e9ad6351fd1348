#pragma once
// A field as vk83ctl's JSON documents write it, the gateway's rows among
// them: its value decoded by the register's rules, and the word it came from.

#include "RegisterTable.h"

#include <QJsonObject>
#include <QJsonValue>

namespace Module {

// A register word as JSON: number, name, or null for a fault or an unknown code.
QJsonValue jsonValue(const Register &r, quint16 raw);
// One field's "value", "raw", "unit" (and "fault" where a sensor can fail).
QJsonObject fieldJson(const Register &r, quint16 raw);

} // namespace Module
