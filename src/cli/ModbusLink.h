#pragma once
// The link over libmodbus as RTU master (or, for a "modbus-tcp://" port, as
// Modbus TCP client of a gateway): its timeouts, CRC and exception handling;
// retries after a silent or damaged reply. The port is opened on first use,
// so that a command refused on its input never touches the line.

#include "Link.h"
#include "PortSystem.h"
#include "ReplyJudge.h"

struct _modbus;
struct NetAddress;

namespace Cli {

class ModbusLink : public Link {
public:
    explicit ModbusLink(const LineParams &params);
    ~ModbusLink() override;

    LinkResult open();
    LinkResult read(quint16 address, int count, QVector<quint16> &values) override;
    LinkResult write(quint16 address, quint16 value) override;
    void setStation(int station) override;

    // The rates a PC port opens that libmodbus can set (it falls back to
    // 9600 for any other without saying so).
    static bool rateUsable(int baud);

private:
    LinkResult exchange(const Request &request, Judgement &j);
    // A failure of the port itself, err being the system's error number.
    LinkResult portFailure(int err) const;
    LinkResult openTcp(const NetAddress &a);
    void setTimeouts();

    LineParams m_p;
    _modbus *m_ctx = nullptr;
    int m_roundTripMs = 0; // a gateway's, measured at connect
    quint16 m_tid = 0; // the transaction identifier of the last request to a gateway
    PortSystem::PortLock m_lock;
};

// Name of a Modbus exception code: "illegal data address".
QString exceptionName(int code);
// What a try's judgement means for an exchange: done, with result (a value,
// or the module's refusal), or worth another try (said under -v).
bool tryDone(const Judgement &j, const LineParams &p, int attempt, LinkResult &result);
// No valid reply after the tries; why is the last try's problem.
QString noReplyText(const LineParams &p, const QString &why);

// Why a port failed, as vk83ctl words it: "busy: held by process 812 (vk83tool)".
QString portProblemText(const PortProblem &p);

} // namespace Cli
