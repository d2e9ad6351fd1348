#pragma once
// A serial device server's raw TCP port: the line's bytes pass unchanged
// both ways, and the line runs as the server has it set.

#include "NetPort.h"

class RawTcpPort : public NetPort {
public:
    QString take(QTcpSocket &) override { return QString(); }
    bool hasData(const QTcpSocket &socket) const override;
    int read(QTcpSocket &socket, char *buf, int len) override;
    qint64 write(QTcpSocket &socket, const char *buf, int len) override;
};
