#pragma once
// Serial device servers for tests, on 127.0.0.1 only: ser2net (Debian's
// /usr/sbin/ser2net) in front of a device, with a raw accepter and an
// RFC 2217 accepter; and a port that never answers a connection (a listening
// socket whose backlog is full, so the kernel drops further requests).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class Ser2Net {
public:
    Ser2Net();
    ~Ser2Net();
    Ser2Net(const Ser2Net &) = delete;
    Ser2Net &operator=(const Ser2Net &) = delete;

    static QString executable();
    static bool available();

    // Starts ser2net in front of device (9600 8N1 until a client sets the
    // line), on free loopback ports the first time and on the same ports
    // afterwards; true once both accepters listen.
    bool start(const QString &device);
    // SIGTERM and wait: every client's connection drops.
    void stop();
    bool isRunning() const { return m_proc.state() != QProcess::NotRunning; }

    quint16 rawPort() const { return m_rawPort; }
    quint16 rfc2217Port() const { return m_rfcPort; }
    QString rawAddress() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_rawPort); }
    QString rfc2217Address() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_rfcPort); }
    QString errorString() const { return m_error; }

    // A loopback port nothing listens on (connections are refused).
    static quint16 freePort();
    // Whether something listens on this loopback TCP port.
    static bool listening(quint16 port);

private:
    QProcess m_proc;
    QTemporaryDir m_dir;
    quint16 m_rawPort = 0;
    quint16 m_rfcPort = 0;
    QString m_error;
};

// Listens on a loopback port with a backlog that is already full: a new
// connection gets no answer until the client gives up.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    bool isValid() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    int m_listen = -1;
    int m_fill[3] = {-1, -1, -1};
    quint16 m_port = 0;
};
