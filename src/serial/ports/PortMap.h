#pragma once
// Port numbers to devices. An entry "COMn=/dev/..." in the settings section
// Ports pins a number; everywhere an entry "COMn=tcp://HOST:PORT" or
// "rfc2217://HOST:PORT" puts a serial device server under it (NetAddress).
// On Windows the ports the system has keep their own numbers (COMn), and a
// number the list does not show still names COMn for an open to try;
// elsewhere the remaining numbers, from 1 upward, go to the devices the
// system lists, USB and ACM adapters first, then the others, each group in
// natural order.
// An entry whose value names another port ("COM9=COM12", "COM9=\\.\COM12",
// Windows' device name) gives number 9 that port's device: on Windows the
// device COM12 itself, elsewhere the device number 12 has in this map.
// With Ports/OnlyListed=true only the pinned entries count. Numbers run from
// 1 to lastPort().

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class PortMap {
public:
    // The highest port number either program lists or accepts (the system's
    // own limit, PortSystem::kHighestPort): the window's list tries every
    // number up to it.
    static int lastPort();

    // "COM7" for 7.
    static QString portName(int port);
    // 7 for "COM7", "com7" or "\\.\COM7"; -1 for a name that is no port number.
    static int portNumber(const QString &name);

    // A port named by "COMn" or by its device path: its number (-1 for a path
    // that no number names) and its device (empty for a number without one).
    struct Named {
        int number = -1;
        QString device;
    };
    Named resolve(const QString &name) const;

    // Rebuilds the map from the settings file and the system's device list.
    void rebuild();
    // Pure form of rebuild(), for tests: settings entries of the Ports
    // section, the system's device paths and the ports the system numbers
    // itself (PortSystem::numberedPorts), which keep their numbers.
    void build(const QMap<QString, QString> &portsSection, const QStringList &systemDevices,
               const QMap<int, QString> &numberedDevices = {});

    // Device path of a port number, or empty when the number has none.
    QString devicePath(int port) const;
    const QMap<int, QString> &entries() const { return m_map; }

    // An entry of the Ports section that gives no port, which the programs
    // say rather than leave the number out without a word.
    struct EntryProblem {
        enum Kind {
            Unreadable, // no "key=value": the line as written, with its number
            NotAPort,   // a key that is no COM1..COMlastPort() (nor OnlyListed)
            NoDevice,   // an empty value
            BadAddress, // a network scheme with an address that cannot be used
        };
        Kind kind = Unreadable;
        QString entry;  // "COM0=/dev/ttyUSB0", "12: COM9"
        QString detail; // for BadAddress: what is wrong with it
        bool operator==(const EntryProblem &o) const
        {
            return kind == o.kind && entry == o.entry && detail == o.detail;
        }
    };
    // Pure form, for tests: the section's entries and its lines that are no
    // entry (SettingsStore::UnreadLines).
    static QList<EntryProblem> checkEntries(const QMap<QString, QString> &portsSection,
                                            const QStringList &unreadLines = {});
    // The settings file's problems, as rebuild() reads it.
    static QList<EntryProblem> entryProblems();

    // Order in which unpinned system devices take numbers.
    static QStringList sortDevices(QStringList devices);

private:
    QMap<int, QString> m_map;
};
