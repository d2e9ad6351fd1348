#pragma once
// The simulated module's plug: its device can be published under a stable
// symlink (the same path across restarts, like /dev/serial/by-id/...), and
// pulled out and put back, so that the device path vanishes and returns as a
// USB adapter's does. Pulling closes the pseudo-terminal: an opener of the
// device then reads EIO, as from an unplugged adapter.

#include <QString>

class SimPtyServer;

class SimPlug {
public:
    // link: the stable path, or empty to use the pseudo-terminal's own;
    // settingsKey: the Ports/COMn entry that names the device.
    SimPlug(SimPtyServer &server, const QString &link, const QString &settingsKey);
    ~SimPlug();

    // The path the tool is given: the link, or the pseudo-terminal.
    QString devicePath() const;
    // Points the link at the server's device and lists the path; false with
    // a reason when the link cannot be made.
    bool publish(QString *error);

    // Closes the pseudo-terminal and removes the link.
    void pull();
    // Opens a new pseudo-terminal and publishes it again.
    bool insert(QString *error);
    bool plugged() const { return m_plugged; }

private:
    void removeLink();

    SimPtyServer &m_server;
    QString m_link;
    QString m_key;
    bool m_plugged = true;
};
