#pragma once
// How a reply, once its CRC has passed, turns into the window's fields
// according to the ReplyKind awaited.

#include "ModuleRegisters.h"

#include <QByteArray>
#include <QVector>

namespace Module {

// One field change: a text for a text box, a selection index for a list
// (-1 clears the selection).
struct FieldUpdate {
    Field field;
    QString text;
    int index = -1;

    bool operator==(const FieldUpdate &o) const { return field == o.field && text == o.text && index == o.index; }
};

// Gathered bytes worth decoding and logging: at least two, and a CRC that
// matches (fewer than three never do). Frames joined together fail here.
bool replyPassesGates(const QByteArray &bytes);

// Field updates for a reply of the given kind; bytes is the whole reply, CRC
// included. Signed decodings leave their
// value in ReplyValue, as the window keeps it. A reply too short for a field
// leaves that field alone, and an exception reply (function code with bit 7
// set) fills no field: its CRC bytes are no value.
QVector<FieldUpdate> decodeReply(qint32 replyKind, const QByteArray &bytes, float &ReplyValue, const QLocale &locale);

} // namespace Module
