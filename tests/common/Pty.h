#pragma once
// A pseudo-terminal pair for tests of the real serial layer: the test holds
// the master side, the code under test opens the slave path.

#include <QByteArray>
#include <QString>

class Pty {
public:
    Pty();
    ~Pty();
    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slave; }
    int masterFd() const { return m_master; }
    // Writes all bytes to the master side.
    bool write(const QByteArray &data);
    // Reads what the slave side sent, waiting up to timeoutMs for count bytes.
    QByteArray read(int count, int timeoutMs);
    // Closes the master side: the device "vanishes" for the slave's opener.
    void closeMaster();

private:
    int m_master = -1;
    QString m_slave;
};
