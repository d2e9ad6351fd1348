#include "SampleRecord.h"

#include "RegisterTable.h"

namespace Module {

Reading Reading::of(const Register &r, quint16 word)
{
    const Decoded d = decodeValue(r, word);
    Reading out;
    out.answered = true;
    out.word = word;
    out.fault = d.fault;
    out.has = !d.fault;
    out.value = d.number;
    return out;
}

Reading Reading::of(double value)
{
    Reading out;
    out.has = true;
    out.value = value;
    return out;
}

Reading Reading::none(const QString &why)
{
    Reading out;
    out.why = why;
    return out;
}

QByteArray sampleCsvHeader(int channels, bool reasons)
{
    QByteArray line(kStampColumn);
    for (int k = 0; k < channels && k < kSampleChannels; ++k)
        line += ',' + QByteArray(sampleColumn(k));
    for (int k = 0; reasons && k < channels && k < kSampleChannels; ++k)
        line += ',' + QByteArray(sampleColumn(k)) + "_reason";
    return line + '\n';
}

QByteArray sampleCsvValue(double value)
{
    return QByteArray::number(value, 'f', 1);
}

QByteArray sampleCsvText(const QString &text)
{
    QByteArray cell = text.toUtf8();
    if (!cell.contains(',') && !cell.contains('"') && !cell.contains('\n') && !cell.contains('\r'))
        return cell;
    cell.replace('"', "\"\"");
    return '"' + cell + '"';
}

QString localStamp(const QDateTime &when)
{
    constexpr int kSecondsPerMinute = 60, kMinutesPerHour = 60;
    const int offset = when.offsetFromUtc();
    const int minutes = qAbs(offset) / kSecondsPerMinute;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(QLatin1Char(offset < 0 ? '-' : '+'))
               .arg(minutes / kMinutesPerHour, 2, 10, QLatin1Char('0'))
               .arg(minutes % kMinutesPerHour, 2, 10, QLatin1Char('0'));
}

} // namespace Module
