#pragma once
// What the commands print: aligned "name value unit" tables, JSON documents
// and their parts.

#include "Context.h"
#include "FieldJson.h"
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
using Module::fieldJson;
// Aligned columns ("name value unit"); the last column is not padded.
void printTable(Context &c, const QVector<QStringList> &rows);
// A field's row: its name, and its value followed by its unit.
QStringList valueRow(const Module::Register &r, quint16 raw);

// A line on a terminal, rewritten for each try of a scan: how far it is and
// what it tries now. Cleared before anything else is printed. Written with a
// carriage return and blanks over what the last line left, no escape
// sequences, so that any console shows it as meant.
class ProgressLine {
public:
    ProgressLine(QTextStream *terminal, int total) : m_s(terminal), m_total(total) {}
    ~ProgressLine() { clear(); }
    void trying(const QString &port, const QString &device, int rate, int station);
    // Tries left out, as when a port is passed over.
    void skip(int count) { m_done += count; }
    void clear();

private:
    void show(const QString &line);

    QTextStream *m_s;
    int m_total;
    int m_done = 0;
    int m_shownWidth = 0;
};

} // namespace Cli
