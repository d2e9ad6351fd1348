#pragma once
// The measurement profile of a module as a versioned JSON document: sensor
// type, offsets, and per output its mode, limits and full-scale correction.
// Line settings are not part of it, so one profile fits every module of a
// line whatever its station.
//
//   {"format": "vk83ctl-profile", "version": 1, "sensor_type": "PT100",
//    "offset1": 0.5, "offset2": 0,
//    "out1": {"mode": "4-20mA/2-10V", "upper": 100, "lower": 0, "fullscale": 0},
//    "out2": {...}}
//
// A key may be left out or be null: apply then leaves that field alone.

#include "FieldJson.h"
#include "RegisterTable.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QStringList>
#include <QVector>

namespace Cli {

constexpr int kProfileVersion = 1;
extern const char *const kProfileFormat;

// Field names the profile holds, in the order they are written.
const QStringList &profileFields();

struct ProfileEntry {
    const Module::Register *reg;
    quint16 raw;
    QString typed; // the value as the document gives it
};

// A profile is a few hundred bytes: a file or a stream longer than this is
// none (a device such as /dev/zero, an endless pipe), and is refused before
// it fills the memory.
constexpr qint64 kProfileMaxBytes = 64 * 1024;

// Every problem of the document (one line each) or the fields it sets. A
// key given twice in one object, or a field given both as "out1.upper" and
// inside "out1", is a problem: the document would say two things of it.
bool parseProfile(const QByteArray &text, QVector<ProfileEntry> &entries, QStringList &problems);

// The profile of these register words (by field name).
QJsonObject makeProfile(const QMap<QString, quint16> &raw);

// A register word as JSON (the device rules' own).
using Module::jsonValue;

} // namespace Cli
