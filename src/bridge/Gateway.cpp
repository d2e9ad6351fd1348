#include "Gateway.h"

#include "FrameCodec.h"
#include "ModbusServer.h"
#include "MqttSide.h"
#include "Printer.h"
#include "RtuJudge.h"
#include "ServedNote.h"

namespace Bridge {

namespace {

// Modbus exceptions a gateway answers with.
constexpr quint8 kIllegalFunction = 0x01;
constexpr quint8 kIllegalValue = 0x03;
constexpr quint8 kDeviceFailure = 0x04;
constexpr quint8 kPathUnavailable = Rtu::kGatewayPathUnavailable;
constexpr quint8 kTargetFailed = Rtu::kGatewayTargetFailed;
// Registers one read may ask for (Modbus's own bound).
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;

class Loop {
public:
    Loop(Setup &c, const QList<int> &stations, const GatewaySettings &s, Printer *printer, MqttSide *mqtt)
        : m_c(c), m_s(s), m_printer(printer), m_mqtt(mqtt), m_owner(c, m_clock, s.sampler.intervalMs),
          m_sampler(c, m_owner, stations, s.sampler, m_clock)
    {
        m_clock.start();
    }

    int run();

private:
    void serve(const ServedRequest &request);
    quint8 exceptionFor(const LinkResult &r) const;
    void sayNews();
    void sleepUntil(qint64 dueMs);

    Setup &m_c;
    const GatewaySettings &m_s;
    Printer *m_printer;
    MqttSide *m_mqtt;
    QElapsedTimer m_clock;
    LineOwner m_owner;
    Sampler m_sampler;
    std::unique_ptr<ModbusServer> m_server;
};

void Loop::sayNews()
{
    const QString time = Module::localStamp(QDateTime::currentMSecsSinceEpoch());
    for (const QString &news : m_owner.takeNews())
        m_c.warn(QStringLiteral("%1: %2").arg(time, news));
    if (m_server)
        for (const QString &news : m_server->takeNews())
            m_c.warn(QStringLiteral("%1: %2").arg(time, news));
}

quint8 Loop::exceptionFor(const LinkResult &r) const
{
    switch (r.exit) {
    case Cli::ExitException: return quint8(r.exceptionCode);
    case Cli::ExitNoReply: return kTargetFailed;
    case Cli::ExitPort: return kPathUnavailable;
    default: return kDeviceFailure;
    }
}

void Loop::serve(const ServedRequest &request)
{
    const QByteArray &pdu = request.pdu;
    const quint8 function = pdu.isEmpty() ? 0 : quint8(pdu[0]);
    // Station 0 on a line of several: every module would answer at once.
    if ((request.unit == 0 && !m_s.serveUnitZero) || request.unit > Cli::kLastStation) {
        m_server->exception(request, kPathUnavailable);
        return;
    }
    Ask ask;
    ask.station = request.unit;
    // Where the watch fits its waits to the wire, a client's too, by the
    // length of its reply.
    auto fitted = [&](int replyChars) { return m_sampler.readWaitMs() < 0 ? -1 : m_owner.fittedWaitMs(8, replyChars); };
    switch (function) {
    case 0x03: {
        if (pdu.size() != 5 || ReadWord(pdu, 3) < 1 || ReadWord(pdu, 3) > kMaxReadRegisters) {
            m_server->exception(request, kIllegalValue);
            return;
        }
        ask.address = ReadWord(pdu, 1);
        ask.count = ReadWord(pdu, 3);
        ask.replyWaitMs = fitted(5 + 2 * ask.count);
        QVector<quint16> values;
        const LinkResult r = m_owner.exchange(ask, values);
        if (!r.ok() || values.size() != ask.count) {
            m_server->exception(request, r.ok() ? kDeviceFailure : exceptionFor(r));
            return;
        }
        QByteArray reply(1, char(function));
        reply.append(char(2 * values.size()));
        for (const quint16 v : values)
            AppendWord(reply, v);
        m_server->answer(request, reply);
        return;
    }
    case 0x06:
    case 0x10: {
        const bool single = function == 0x06;
        const int count = single ? 1 : pdu.size() >= 6 ? ReadWord(pdu, 3) : 0;
        if (single ? pdu.size() != 5
                   : pdu.size() < 6 || count < 1 || count > kMaxWriteRegisters || quint8(pdu[5]) != 2 * count ||
                         pdu.size() != 6 + 2 * count) {
            m_server->exception(request, kIllegalValue);
            return;
        }
        if (!m_s.serveWrites) {
            m_server->exception(request, kIllegalFunction);
            return;
        }
        // The module's registers one by one, as vk83ctl writes them; the
        // first that fails ends the request, the ones before it written.
        const quint16 first = ReadWord(pdu, 1);
        for (int i = 0; i < count; ++i) {
            ask.kind = Ask::Write;
            ask.replyWaitMs = fitted(8);
            ask.address = quint16(first + i);
            ask.value = single ? ReadWord(pdu, 3) : ReadWord(pdu, 6 + 2 * i);
            // A write may have happened though its answer was lost: never
            // tried again blindly.
            ask.retries = 0;
            m_c.warn(QStringLiteral("%1: --serve: client %2 writes station %3 register 0x%4 = %5")
                         .arg(Module::localStamp(QDateTime::currentMSecsSinceEpoch()), request.peer)
                         .arg(request.unit)
                         .arg(ask.address, 4, 16, QLatin1Char('0'))
                         .arg(ask.value));
            QVector<quint16> none;
            const LinkResult r = m_owner.exchange(ask, none);
            if (!r.ok()) {
                m_server->exception(request, exceptionFor(r));
                return;
            }
        }
        m_server->answer(request, single ? pdu : pdu.left(5));
        return;
    }
    default: m_server->exception(request, kIllegalFunction);
    }
}

void Loop::sleepUntil(qint64 dueMs)
{
    std::vector<Sockets::Watched> watched;
    if (m_server) {
        m_server->watch(watched);
        const qint64 idle = m_server->idleDueMs();
        if (idle >= 0)
            dueMs = dueMs < 0 ? idle : qMin(dueMs, idle);
    }
    const qint64 now = m_clock.elapsed();
    // Due already: the sockets are only looked at.
    Sockets::waitFor(watched, Cli::stopRequested() ? 0 : dueMs < 0 ? -1 : qMax<qint64>(0, dueMs - now));
    if (m_server)
        m_server->serviceReady(watched, m_clock.elapsed());
}

int Loop::run()
{
    ServedNote note;
    if (m_s.servePort >= 0) {
        m_server = std::make_unique<ModbusServer>();
        QString why;
        if (!m_server->listen(m_s.serveHost, m_s.servePort, why))
            return m_c.fail(Cli::ExitUsage,
                            QStringLiteral("--serve %1:%2: %3").arg(m_s.serveHost).arg(m_s.servePort).arg(why));
        const QString url = QStringLiteral("modbus-tcp://%1:%2").arg(m_s.serveHost).arg(m_server->port());
        m_c.warn(QStringLiteral("watch: the line %1 is served on %2%3")
                     .arg(m_c.line.port, url, m_s.serveWrites ? QStringLiteral(", writes allowed") : QString()));
        note.publish(m_c.line.device, url);
    }
    if (m_printer)
        m_printer->header();
    bool clientLast = false;
    while (!Cli::stopRequested() && !m_sampler.done()) {
        const qint64 now = m_clock.elapsed();
        const bool turnDue = now >= m_sampler.turnDueMs();
        ServedRequest request;
        // A client's request and the sampler's turn take the line in turn.
        if (m_server && (!turnDue || !clientLast) && m_server->takeRequest(request)) {
            serve(request);
            clientLast = true;
            sayNews();
            std::vector<Sockets::Watched> none;
            m_server->serviceReady(none, m_clock.elapsed());
            // What came meanwhile, without a sleep.
            sleepUntil(m_clock.elapsed());
            continue;
        }
        clientLast = false;
        if (turnDue) {
            // Overdue probes first where a round never leaves room.
            if (m_sampler.atRoundStart())
                m_sampler.spare(now);
            Row row;
            int exit = Cli::ExitOk;
            if (!m_sampler.turn(row, exit))
                return exit;
            if (Cli::stopRequested())
                break;
            if (m_mqtt && m_mqtt->mqtt)
                m_mqtt->row(m_c, row, m_sampler.randomId(row.index), m_sampler.takeIdNews(row.index));
            if (m_printer)
                m_printer->row(row);
            sayNews();
            if (m_server)
                sleepUntil(m_clock.elapsed());
            continue;
        }
        if (m_sampler.spare(m_sampler.turnDueMs())) {
            sayNews();
            continue;
        }
        qint64 due = m_sampler.turnDueMs();
        const qint64 spare = m_sampler.spareDueMs();
        if (spare > now)
            due = qMin(due, spare);
        sleepUntil(due);
    }
    return m_sampler.answered() > 0 || Cli::stopRequested()
               ? Cli::ExitOk
               : m_c.fail(Cli::ExitNoReply, QStringLiteral("watch: no sample got a reply"));
}

} // namespace

int runGateway(Setup &c, const QList<int> &stations, const GatewaySettings &settings, Printer *printer, MqttSide *mqtt)
{
    Loop loop(c, stations, settings, printer, mqtt);
    return loop.run();
}

} // namespace Bridge
