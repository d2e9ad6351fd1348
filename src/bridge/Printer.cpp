#include "Printer.h"

#include "Output.h"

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
    if (!m_c.o.csv)
        return;
    QByteArray header = Module::sampleCsvHeader(Module::kSampleChannels);
    if (m_line)
        header.insert(static_cast<int>(qstrlen(Module::kStampColumn)), ",station");
    m_c.out() << header;
    m_c.out().flush();
}

void Printer::row(const Row &row)
{
    const Module::Sample &sample = row.sample;
    if (m_c.o.json) {
        QJsonObject doc{{QStringLiteral("time"), row.time}};
        if (m_line)
            doc.insert(QStringLiteral("station"), row.station);
        for (int k = 0; k < Module::kSampleChannels; ++k) {
            const Module::Reading &r = sample.ch[k];
            const Register *reg = channelRegister(k);
            doc.insert(QLatin1String(reg->name),
                       r.answered ? Cli::fieldJson(*reg, r.word) : QJsonValue(QJsonValue::Null));
        }
        // The module temperature is read less often than the channels: when.
        if (row.moduleTempAtMs > 0)
            doc.insert(QStringLiteral("module_temp_time"),
                       Module::localStamp(QDateTime::fromMSecsSinceEpoch(row.moduleTempAtMs)));
        if (row.gone)
            doc.insert(QStringLiteral("lost"), true);
        m_c.out() << QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact)) << '\n';
    } else if (m_c.o.csv) {
        // The columns stay as the header names them: a lost sample is a
        // row of empty cells, its span told on standard error.
        QStringList cells{row.time};
        if (m_line)
            cells << QString::number(row.station);
        for (int k = 0; k < Module::kSampleChannels; ++k) {
            const Module::Reading &r = sample.ch[k];
            cells << (r.answered ? Module::decodeValue(*channelRegister(k), r.word).text : QString());
        }
        m_c.out() << cells.join(QLatin1Char(',')) << '\n';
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
        m_c.out() << line.trimmed() << '\n';
    }
    m_c.out().flush();
}

} // namespace Bridge
