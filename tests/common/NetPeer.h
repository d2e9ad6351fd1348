#pragma once
// A misbehaving network peer for tests (tests/common/netpeer.py under
// python3), on a free loopback port: a link that holds bytes each way, or an
// RFC 2217 server whose answers to the line settings lie, refuse or flood.

#include <QProcess>
#include <QString>
#include <QStringList>

class NetPeer {
public:
    NetPeer() = default;
    ~NetPeer();
    NetPeer(const NetPeer &) = delete;
    NetPeer &operator=(const NetPeer &) = delete;

    static bool available();
    // A link that holds every byte ms each way in front of 127.0.0.1:upstream.
    bool startDelay(quint16 upstream, int ms);
    // An adapter that hands back every request as it goes out, in front of 127.0.0.1:upstream.
    bool startAdapterEcho(quint16 upstream);
    // An RFC 2217 server in front of device, answering as mode says (see netpeer.py).
    bool startRfc2217(const QString &device, const QString &mode);
    void stop();

    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

private:
    bool start(const QStringList &args);
    QProcess m_proc;
    quint16 m_port = 0;
    QString m_error;
};
