#include "PortMap.h"

#include "NetAddress.h"
#include "PortSystem.h"
#include "SettingsStore.h"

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
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            const QString na = a.mid(i, ei - i), nb = b.mid(j, ej - j);
            const qulonglong va = na.toULongLong(), vb = nb.toULongLong();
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

const QLatin1String kOnlyListed("OnlyListed");

// The number of a "COMn" key, or -1.
int keyNumber(const QString &key)
{
    const QString k = key.trimmed();
    if (k.size() <= 3 || !k.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return -1;
    bool ok = false;
    const int n = k.mid(3).toInt(&ok, 10);
    return ok && n >= 1 && n <= PortMap::lastPort() ? n : -1;
}

bool isTrue(const QString &v)
{
    const QString s = v.trimmed().toLower();
    return s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes");
}
} // namespace

QStringList PortMap::sortDevices(QStringList devices)
{
    std::stable_sort(devices.begin(), devices.end(), [](const QString &a, const QString &b) {
        const bool ua = isAdapter(a), ub = isAdapter(b);
        if (ua != ub)
            return ua;
        return naturalLess(a, b);
    });
    return devices;
}

QList<PortMap::EntryProblem> PortMap::checkEntries(const QMap<QString, QString> &portsSection,
                                                   const QStringList &unreadLines)
{
    QList<EntryProblem> out;
    for (const QString &line : unreadLines)
        out.append({EntryProblem::Unreadable, line, QString()});
    for (auto it = portsSection.cbegin(); it != portsSection.cend(); ++it) {
        if (it.key().compare(kOnlyListed, Qt::CaseInsensitive) == 0)
            continue;
        const QString entry = it.key() + QLatin1Char('=') + it.value();
        QString why;
        if (keyNumber(it.key()) < 0)
            out.append({EntryProblem::NotAPort, entry, QString()});
        else if (it.value().trimmed().isEmpty())
            out.append({EntryProblem::NoDevice, entry, QString()});
        else if (NetAddress::looksLikeNetwork(it.value()) && !NetAddress::parse(it.value(), &why).isNetwork())
            out.append({EntryProblem::BadAddress, entry, why});
    }
    return out;
}

QList<PortMap::EntryProblem> PortMap::entryProblems()
{
    const QString section = QStringLiteral("Ports");
    return checkEntries(SettingsStore::GetAllSettings(section), SettingsStore::UnreadLines(section));
}

void PortMap::build(const QMap<QString, QString> &portsSection, const QStringList &systemDevices,
                    const QMap<int, QString> &numberedDevices)
{
    m_map.clear();
    QSet<QString> pinned;
    // Numbers that stand for another number's device, settled once every
    // number has its device; meanwhile they hold their number.
    QMap<int, int> aliases;
    for (auto it = portsSection.cbegin(); it != portsSection.cend(); ++it) {
        const int n = keyNumber(it.key());
        const QString path = it.value().trimmed();
        if (n < 0 || path.isEmpty())
            continue;
        const int other = portNumber(path);
        if (other >= 1 && !PortSystem::kNumbersNameDevices) {
            aliases.insert(n, other);
            m_map.insert(n, QString());
            continue;
        }
        m_map.insert(n, path);
        pinned.insert(path);
    }
    bool onlyListed = false;
    for (auto it = portsSection.cbegin(); it != portsSection.cend(); ++it)
        onlyListed |= it.key().compare(kOnlyListed, Qt::CaseInsensitive) == 0 && isTrue(it.value());
    if (!onlyListed) {
        for (auto it = numberedDevices.cbegin(); it != numberedDevices.cend(); ++it)
            if (it.key() >= 1 && it.key() <= lastPort() && !m_map.contains(it.key()))
                m_map.insert(it.key(), it.value());

        int next = 1;
        for (const QString &dev : sortDevices(systemDevices)) {
            if (pinned.contains(dev))
                continue;
            while (m_map.contains(next))
                ++next;
            if (next > lastPort())
                break;
            m_map.insert(next++, dev);
        }
    }
    for (auto it = aliases.cbegin(); it != aliases.cend(); ++it) {
        const QString device = aliases.contains(it.value()) ? QString() : m_map.value(it.value());
        if (device.isEmpty())
            m_map.remove(it.key());
        else
            m_map[it.key()] = device;
    }
}

void PortMap::rebuild()
{
    build(SettingsStore::GetAllSettings(QStringLiteral("Ports")), PortSystem::unnumberedDevices(),
          PortSystem::numberedPorts(lastPort()));
}

int PortMap::lastPort()
{
    return PortSystem::kHighestPort;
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
    // Windows' own spelling \\.\COMn names the same port. Parsed by hand:
    // every vk83ctl run asks, and compiling a pattern showed in its start.
    QStringView s = QStringView(name).trimmed();
    const QStringView devicePrefix = u"\\\\.\\";
    if (s.startsWith(devicePrefix))
        s = s.mid(devicePrefix.size());
    constexpr int kPrefix = 3; // "COM"
    if (s.size() <= kPrefix || !s.startsWith(u"COM", Qt::CaseInsensitive))
        return -1;
    s = s.mid(kPrefix);
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    bool ok = false;
    const int n = s.toInt(&ok, 10);
    return ok ? n : -1;
}

PortMap::Named PortMap::resolve(const QString &name) const
{
    Named named;
    named.number = portNumber(name);
    if (named.number >= 0) {
        named.device = devicePath(named.number);
        // A port the system names by its number is tried by its open even
        // when the list does not show it: the open's failure says why.
        if (named.device.isEmpty() && named.number >= 1 && named.number <= lastPort() &&
            PortSystem::kNumbersNameDevices)
            named.device = portName(named.number);
        return named;
    }
    named.device = name;
    named.number = m_map.key(name, -1);
    return named;
}
