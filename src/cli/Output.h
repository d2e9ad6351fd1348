#pragma once
// What the commands print: aligned "name value unit" tables, JSON documents
// and their parts.

#include "Context.h"
#include "RegisterTable.h"

#include <QJsonObject>
#include <QStringList>
#include <QVector>

namespace Cli {

// 0x017C, as register addresses are written.
QString hex4(quint16 a);
// The line of a document: "port" as named (COMn or the path given), "device"
// the path opened, "baud", "station". Every document uses the two keys so.
QJsonObject lineJson(const LineParams &p);
void printJson(Context &c, const QJsonObject &doc);
// One field's "value", "raw", "unit" (and "fault" where a sensor can fail).
QJsonObject fieldJson(const Module::Register &r, quint16 raw);
// Aligned columns ("name value unit"); the last column is not padded.
void printTable(Context &c, const QVector<QStringList> &rows);
// A field's row: its name, and its value followed by its unit.
QStringList valueRow(const Module::Register &r, quint16 raw);

} // namespace Cli
