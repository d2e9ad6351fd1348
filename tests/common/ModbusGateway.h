#pragma once
// A Modbus TCP gateway no one here wrote, for tests: pymodbus's server
// (tests/common/modbusgateway.py under Debian's python3, with
// python3-pymodbus) on a free loopback port, holding the module's registers
// at one unit; another unit gets exception 0x0A, the rest 0x0B. It can
// answer under wrong transaction ids or hold its first answer back.

#include <QProcess>
#include <QString>
#include <QStringList>

class ModbusGateway {
public:
    ModbusGateway() = default;
    ~ModbusGateway();
    ModbusGateway(const ModbusGateway &) = delete;
    ModbusGateway &operator=(const ModbusGateway &) = delete;

    // Whether Debian's python3 has pymodbus.
    static bool available();
    // unit: where the module is; noPath: the unit answered with 0x0A (-1:
    // none); misbehave: "", "wrong-tid" or "late-once" (see the script).
    // On the same port as before when started again.
    bool start(int unit, int noPath = -1, const QString &misbehave = QString());
    void stop();

    quint16 port() const { return m_port; }
    // "modbus-tcp://127.0.0.1:PORT/UNIT" for a unit of this gateway.
    QString address(int unit) const;
    QString errorString() const { return m_error; }

private:
    QProcess m_proc;
    quint16 m_port = 0;
    QString m_error;
};
