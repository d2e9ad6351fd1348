#include "SampleRecord.h"

#include "RegisterTable.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTimeZone>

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

QString localStamp(qint64 msecsSinceEpoch)
{
    // Long enough that a sample a second costs nothing, short enough that a
    // zone changed on a running gateway shows within a minute.
    constexpr qint64 kZoneCheckMs = 60000;
    static QMutex mutex;
    static QTimeZone zone;
    static qint64 checkedAt = 0;
    static bool checked = false;
    QMutexLocker lock(&mutex);
    if (!checked || msecsSinceEpoch - checkedAt >= kZoneCheckMs || msecsSinceEpoch < checkedAt) {
        zone = QTimeZone::systemTimeZone();
        checkedAt = msecsSinceEpoch;
        checked = true;
    }
    // A zone the time zone database does not know: the C library's own.
    if (!zone.isValid())
        return localStamp(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch));
    return localStamp(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, zone));
}

} // namespace Module
