#include "Printer.h"

#include "CsvFile.h"
#include "FieldJson.h"

#include <QJsonDocument>

using Module::Register;

namespace Bridge {

namespace {

const Register *channelRegister(int k)
{
    return Module::findRegister(QLatin1String(Module::sampleColumn(k)));
}

} // namespace

void Printer::header()
{
    if (m_format != Csv)
        return;
    QByteArray header = Module::sampleCsvHeader(Module::kSampleChannels, true);
    if (m_line)
        header.insert(static_cast<int>(qstrlen(Module::kStampColumn)), ",station");
    // The line ends are the standard output's own (CR LF through the C
    // library's text mode on Windows); the byte order mark is the file's.
    // (As a character: the stream's reading of UTF-8 bytes would drop it.)
    if (Module::kSystemCsv.byteOrderMark)
        m_c.output() << QChar(QChar::ByteOrderMark);
    m_c.output() << header;
    m_c.output().flush();
}

void Printer::row(const Row &row)
{
    const Module::Sample &sample = row.sample;
    if (m_format == Json) {
        QJsonObject doc{{QStringLiteral("time"), row.time}};
        if (m_line)
            doc.insert(QStringLiteral("station"), row.station);
        for (int k = 0; k < Module::kSampleChannels; ++k) {
            const Module::Reading &r = sample.ch[k];
            const Register *reg = channelRegister(k);
            doc.insert(QLatin1String(reg->name),
                       r.answered ? Module::fieldJson(*reg, r.word) : QJsonValue(QJsonValue::Null));
        }
        // The module temperature is read less often than the channels: when.
        if (row.moduleTempAtMs > 0)
            doc.insert(QStringLiteral("module_temp_time"), Module::localStamp(row.moduleTempAtMs));
        if (row.gone)
            doc.insert(QStringLiteral("lost"), true);
        m_c.output() << QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact)) << '\n';
    } else if (m_format == Csv) {
        // The trend's table: each value cell a number or empty, the reason
        // of an empty one in its own column.
        QByteArray line = row.time.toUtf8();
        if (m_line)
            line += ',' + QByteArray::number(row.station);
        for (const Module::Reading &r : sample.ch)
            line += ',' + (r.has ? Module::sampleCsvValue(r.value) : QByteArray());
        for (const Module::Reading &r : sample.ch)
            line += ',' + (r.has ? QByteArray()
                                 : Module::sampleCsvText(row.gone  ? QStringLiteral("lost")
                                                         : r.fault ? QStringLiteral("sensor fault")
                                                                   : r.why));
        m_c.output() << QString::fromUtf8(line) << '\n';
    } else {
        QString line = row.time;
        if (m_line)
            line += QStringLiteral("  station %1").arg(row.station, -3);
        for (int k = 0; k < Module::kSampleChannels; ++k) {
            const Module::Reading &r = sample.ch[k];
            const Register *reg = channelRegister(k);
            const QString v = !r.answered ? QStringLiteral("-")
                              : r.fault   ? QStringLiteral("fault")
                                          : Module::decodeValue(*reg, r.word).text + QStringLiteral(" \u00B0C");
            line += QStringLiteral("  %1 %2").arg(QLatin1String(reg->name), v.leftJustified(8));
        }
        if (row.gone)
            line += QStringLiteral("  lost");
        m_c.output() << line.trimmed() << '\n';
    }
    m_c.output().flush();
}

} // namespace Bridge
