#pragma once
// The watched line served over Modbus TCP: a few clients at a time, each
// request (MBAP header and PDU) taken whole and handed to the watch's loop,
// which puts it on the line in its turn. A client that sends what is not
// Modbus TCP is closed, an idle one after a while, one that stops reading
// its answers once they pile up; none of it touches the others or the line.

#include "Sockets.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

namespace Bridge {

struct ServedRequest {
    int client = 0; // the client's number, for the answer
    quint16 transaction = 0;
    quint8 unit = 0;
    QByteArray pdu; // function and data
    QString peer;   // the client's address
};

class ModbusServer {
public:
    static constexpr int kMaxClients = 5;
    static constexpr qint64 kIdleMs = 60000;

    ~ModbusServer();
    // Listens on host:port; false with why.
    bool listen(const QString &host, int port, QString &why);
    int port() const { return m_port; }

    // The sockets to wait on, and what came once they are ready.
    void watch(std::vector<Sockets::Watched> &watched) const;
    void serviceReady(const std::vector<Sockets::Watched> &watched, qint64 nowMs);
    // When the next idle client is due to be closed.
    qint64 idleDueMs() const;

    // The oldest request waiting, clients in turn.
    bool takeRequest(ServedRequest &request);
    void answer(const ServedRequest &request, const QByteArray &pdu);
    void exception(const ServedRequest &request, quint8 code);

    QStringList takeNews();

private:
    struct Client {
        int id = 0;
        Sockets::Handle socket = Sockets::kNone;
        QString peer;
        QByteArray in, out;
        std::deque<ServedRequest> requests;
        bool busy = false; // a request of its own is on the line
        qint64 lastMs = 0;
        bool closing = false;
    };
    Client *find(int id);
    void drop(Client &client, const QString &why);
    void parse(Client &client);
    void flush(Client &client);

    Sockets::Handle m_listener = Sockets::kNone;
    int m_port = 0;
    int m_nextId = 1;
    size_t m_turn = 0; // the client whose request is taken next
    std::vector<Client> m_clients;
    QStringList m_news;
};

} // namespace Bridge
