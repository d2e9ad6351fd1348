#pragma once
// The link over libmodbus as RTU master: its timeouts, CRC and exception
// handling; retries after a silent or damaged reply. The port is opened on
// first use, so that a command refused on its input never touches the line.

#include "Link.h"

#include <QLockFile>
#include <memory>

struct _modbus;

namespace Cli {

class ModbusLink : public Link {
public:
    explicit ModbusLink(const LineParams &params);
    ~ModbusLink() override;

    LinkResult open();
    LinkResult read(quint16 address, int count, QVector<quint16> &values) override;
    LinkResult write(quint16 address, quint16 value) override;
    void setStation(int station) override;

    // The rates the line can be set to (libmodbus falls back to 9600 for any
    // other without saying so).
    static bool rateUsable(int baud);

private:
    template <typename Op> LinkResult exchange(Op op);
    LinkResult portFailure(const QString &what, int err) const;

    LineParams m_p;
    _modbus *m_ctx = nullptr;
    std::unique_ptr<QLockFile> m_lock;
};

// Name of a Modbus exception code: "illegal data address".
QString exceptionName(int code);

} // namespace Cli
