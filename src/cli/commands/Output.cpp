#include "Output.h"

#include "Profile.h"

#include <QJsonDocument>

using Module::Register;

namespace Cli {

QString hex4(quint16 a)
{
    return QStringLiteral("0x%1")
        .arg(a, 4, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QLatin1String("0X"), QLatin1String("0x"));
}

QJsonObject lineJson(const LineParams &p)
{
    return QJsonObject{{QStringLiteral("port"), p.port},
                       {QStringLiteral("device"), p.device},
                       // A server or gateway that runs its line as set there:
                       // no rate of ours to report.
                       {QStringLiteral("baud"), setsLine(p) ? QJsonValue(p.baud) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("station"), p.station}};
}

void printJson(Context &c, const QJsonObject &doc)
{
    c.out() << QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented));
    c.out().flush();
}

void printTable(Context &c, const QVector<QStringList> &rows)
{
    QVector<int> width;
    for (const QStringList &r : rows)
        for (int i = 0; i + 1 < r.size(); ++i) {
            if (width.size() <= i)
                width.resize(i + 1);
            width[i] = qMax(width[i], r[i].size());
        }
    for (const QStringList &r : rows) {
        QString line;
        for (int i = 0; i < r.size(); ++i)
            line += i + 1 < r.size() ? r[i].leftJustified(width[i] + 2) : r[i];
        c.out() << line.trimmed() << '\n';
    }
    c.out().flush();
}

QStringList valueRow(const Register &r, quint16 raw)
{
    const Module::Decoded d = Module::decodeValue(r, raw);
    // The unit follows its value; the values line up.
    QString value = d.text;
    if (!d.fault && d.known && *r.unit)
        value += QLatin1Char(' ') + QString::fromUtf8(r.unit);
    return {QLatin1String(r.name), value};
}

void ProgressLine::trying(const QString &port, const QString &device, int rate, int station)
{
    if (!m_s)
        return;
    QString where = port;
    if (device != port)
        where += QStringLiteral(" (%1)").arg(device);
    show(QStringLiteral("scan %1/%2: %3 at %4 baud, station %5")
             .arg(m_done)
             .arg(m_total)
             .arg(where)
             .arg(rate)
             .arg(station));
    ++m_done;
}

void ProgressLine::clear()
{
    if (!m_s || m_shownWidth == 0)
        return;
    *m_s << '\r' << QString(m_shownWidth, QLatin1Char(' ')) << '\r';
    m_s->flush();
    m_shownWidth = 0;
}

void ProgressLine::show(const QString &line)
{
    // Blanks over the rest of a longer line shown before.
    const int pad = qMax(0, m_shownWidth - int(line.size()));
    *m_s << '\r' << line << QString(pad, QLatin1Char(' '));
    if (pad > 0)
        *m_s << '\r' << line;
    m_s->flush();
    m_shownWidth = int(line.size());
}

} // namespace Cli
