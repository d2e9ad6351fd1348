#pragma once
// The module's Modbus TCP face, as a gateway in front of it would give it:
// MBAP requests on 127.0.0.1 only, the unit identifier standing for the
// station, the answer the module gives on its line. For tests and demos of
// vk83ctl's modbus-tcp:// ports.

#include <QElapsedTimer>
#include "SimModule.h"

#include <QObject>

class QTcpServer;
class SimModule;

class SimModbusTcp : public QObject {
    Q_OBJECT
public:
    SimModbusTcp(SimModule &module, bool verbose, QObject *parent = nullptr);
    // Listens on 127.0.0.1:port; false with error when it cannot.
    bool listen(quint16 port, QString *error);
    // An MBAP request (header and PDU) → the MBAP answer, or empty when the
    // module stays silent. Pure, for tests.
    static QByteArray answer(SimModule &module, const QByteArray &request);
    // Spoils the answers as the line's do (the first count of them; 0 all):
    // a frame spoiled beyond Modbus (garbage) goes out as it is.
    void setMisbehave(Misbehave mode, int count)
    {
        m_misbehave = mode;
        m_misbehaveCount = count;
    }

private:
    void onConnection();

    QByteArray spoiled(const QByteArray &request, const QByteArray &reply);

    SimModule &m_module;
    bool m_verbose;
    Misbehave m_misbehave = Misbehave::None;
    int m_misbehaveCount = 0;
    int m_spoiled = 0;
    QTcpServer *m_server;
    QElapsedTimer m_uptime;
};
