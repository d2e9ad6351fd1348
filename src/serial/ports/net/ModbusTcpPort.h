#pragma once
// A Modbus TCP gateway as a serial line: RTU frames in and out, MBAP on the
// wire (ModbusTcpFraming), each answer tied to its request by its number.
// The gateway runs its own line: settings and modem lines do nothing.

#include "ModbusTcpFraming.h"
#include "NetPort.h"

class ModbusTcpPort : public NetPort {
public:
    explicit ModbusTcpPort(int unit) : m_mbap(unit) {}

    QString take(QTcpSocket &socket) override;
    bool hasData(const QTcpSocket &) const override { return !m_data.isEmpty(); }
    int read(QTcpSocket &, char *buf, int len) override { return takeFront(m_data, buf, len); }
    qint64 write(QTcpSocket &socket, const char *buf, int len) override;
    bool numbersExchanges() const override { return true; }

private:
    ModbusTcpFraming m_mbap;
    // The gateway's answers as RTU frames.
    QByteArray m_data;
};
