#include "SampleRecord.h"

namespace Module {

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
