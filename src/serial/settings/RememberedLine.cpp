#include "RememberedLine.h"

#include "BaudTable.h"
#include "SettingsStore.h"

#include <QString>

namespace {
const QString kSection = QStringLiteral("Config");
const QString kPortKey = QStringLiteral("ComPort");
const QString kRateKey = QStringLiteral("BaudRate");

int decimalSetting(const QString &key, bool &ok)
{
    return SettingsStore::GetSetting(kSection, key).trimmed().toInt(&ok, 10);
}
} // namespace

namespace RememberedLine {

int port()
{
    bool ok = false;
    const int v = decimalSetting(kPortKey, ok);
    return ok && v >= 0 ? v : -1;
}

qint32 rateFor(int port)
{
    if (port < 0 || port != RememberedLine::port())
        return kDefaultRate;
    bool ok = false;
    const int v = decimalSetting(kRateKey, ok);
    return ok && BaudToCode(v) >= 0 ? v : kDefaultRate;
}

void save(int port, qint32 rate)
{
    SettingsStore::SaveSetting(kSection, kPortKey, QString::number(port));
    SettingsStore::SaveSetting(kSection, kRateKey, QString::number(rate));
}

} // namespace RememberedLine
