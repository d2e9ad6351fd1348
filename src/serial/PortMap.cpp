/*
 * Assigns COM-style numbers to device paths and translates between names, numbers and paths.
 * rebuild gathers the Ports settings and the system's devices and hands them to build, which fills
 * m_map in three passes of falling priority: configured entries, devices that bring their own
 * number, then the rest in sorted order. devicePath and resolve read whatever map the last build
 * left.
 */
#include "PortMap.h"

#include "PortSystem.h"
#include "SettingsStore.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace {
bool isAdapter(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

// "ttyS2" before "ttyS10": runs of digits compare by value.
bool naturalLess(const QString &a, const QString &b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            const QString na = a.mid(i, ei - i), nb = b.mid(j, ej - j);
            const qulonglong va = na.toULongLong(), vb = nb.toULongLong();
            // Runs of equal value, such as 07 and 7, leave the decision to the text after them.
            if (va != vb)
                return va < vb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

bool isTrue(const QString &v)
{
    const QString s = v.trimmed().toLower();
    return s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes");
}
} // namespace

QStringList PortMap::sortDevices(QStringList devices)
{
    // USB adapters go ahead of other devices, so build gives them the lowest free numbers.
    std::stable_sort(devices.begin(), devices.end(), [](const QString &a, const QString &b) {
        const bool ua = isAdapter(a), ub = isAdapter(b);
        if (ua != ub)
            return ua;
        return naturalLess(a, b);
    });
    return devices;
}

void PortMap::build(const QMap<QString, QString> &portsSection, const QStringList &systemDevices,
                    const QMap<int, QString> &numberedDevices)
{
    m_map.clear();
    QSet<QString> pinned;
    for (auto it = portsSection.cbegin(); it != portsSection.cend(); ++it) {
        const QString key = it.key().trimmed();
        if (!key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const int n = key.mid(3).toInt(&ok, 10);
        const QString path = it.value().trimmed();
        if (!ok || n < 1 || n > kLastPort || path.isEmpty())
            continue;
        // The map iterates in key order, so when COM3 and com3 are both listed, the later key,
        // com3, sets the path.
        m_map.insert(n, path);
        pinned.insert(path);
    }
    if (isTrue(portsSection.value(QStringLiteral("OnlyListed"))))
        return;

    for (auto it = numberedDevices.cbegin(); it != numberedDevices.cend(); ++it)
        if (it.key() >= 1 && it.key() <= kLastPort && !m_map.contains(it.key()))
            m_map.insert(it.key(), it.value());

    int next = 1;
    for (const QString &dev : sortDevices(systemDevices)) {
        // A device the settings already placed, say as COM5, must not get a second, automatic
        // number.
        if (pinned.contains(dev))
            continue;
        // With 1 and 3 taken, the next two devices get 2 and 4.
        while (m_map.contains(next))
            ++next;
        if (next > kLastPort)
            break;
        m_map.insert(next++, dev);
    }
}

void PortMap::rebuild()
{
    build(SettingsStore::GetAllSettings(QStringLiteral("Ports")), PortSystem::unnumberedDevices(),
          PortSystem::numberedPorts(kLastPort));
}

QString PortMap::devicePath(int port) const
{
    return m_map.value(port);
}

QString PortMap::portName(int port)
{
    return QStringLiteral("COM%1").arg(port);
}

int PortMap::portNumber(const QString &name)
{
    // Windows' own spelling \\.\COMn names the same port.
    static const QRegularExpression com(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM(\\d+)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(name.trimmed());
    bool ok = false;
    const int n = m.hasMatch() ? m.captured(1).toInt(&ok, 10) : -1;
    // Digits too large for an int clear ok and give -1, as a name that does not match does; COM0
    // still gives 0.
    return ok ? n : -1;
}

PortMap::Named PortMap::resolve(const QString &name) const
{
    Named named;
    named.number = portNumber(name);
    if (named.number >= 0) {
        named.device = devicePath(named.number);
        return named;
    }
    named.device = name;
    // Any name without a COM number is taken as a device path; the reverse lookup gives the lowest
    // number mapped to it, or -1, and device stays set either way.
    named.number = m_map.key(name, -1);
    return named;
}
