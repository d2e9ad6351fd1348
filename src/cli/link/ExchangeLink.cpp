#include "ExchangeLink.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace Cli {

using Rtu::Verdict;

namespace {

// What a try's judgement means for an exchange: done, with result (a value,
// or the module's refusal), or worth another try (said under -v).
bool tryDone(const Rtu::Judgement &j, const LineParams &p, int attempt, LinkResult &result)
{
    if (j.ok()) {
        result = {};
        return true;
    }
    if (j.verdict == Verdict::Exception) {
        result = {ExitException, QStringLiteral("the module answered exception %1 (%2)")
                                     .arg(j.exceptionCode, 2, 10, QLatin1Char('0'))
                                     .arg(exceptionName(j.exceptionCode))};
        result.exceptionCode = j.exceptionCode;
        return true;
    }
    if (p.verbose)
        std::fprintf(stderr, "vk83ctl: try %d of %d: %s\n", attempt + 1, p.retries + 1,
                     qPrintable(Rtu::verdictText(j.verdict)));
    return false;
}

// No valid reply after the tries; why is the last try's problem.
QString noReplyText(const LineParams &p, const QString &why)
{
    return QStringLiteral("no valid reply from station %1 on %2%3 after %4 (%5)")
        .arg(p.station)
        .arg(p.device, setsLine(p) ? QStringLiteral(" at ") + lineText(p) : QString())
        .arg(p.retries == 0 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(p.retries + 1))
        .arg(why);
}

} // namespace

void logFrame(const char *before, const QByteArray &bytes, char open, char close)
{
    std::fprintf(stderr, "%s%s\n", before, Rtu::frameText(bytes, open, close).constData());
}

ExchangeLink::ExchangeLink(const LineParams &params, std::unique_ptr<Transport> transport)
    : m_p(params), m_t(std::move(transport))
{
}

void ExchangeLink::setStation(int station)
{
    m_p.station = station;
    m_t->setStation(station);
}

void ExchangeLink::awaitQuietLine()
{
    if (!m_t->line() || !m_quiet.isValid())
        return;
    const qint64 leftUs = frameSilenceUs(m_p) - m_quiet.nsecsElapsed() / 1000;
    if (leftUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(leftUs));
}

LinkResult ExchangeLink::exchange(const Rtu::Request &request, Rtu::Judgement &j)
{
    const LinkResult opened = m_t->open();
    if (!opened.ok())
        return opened;
    auto lost = [this] {
        LinkResult r = m_t->failure();
        r.dropped = true;
        return r;
    };
    for (int attempt = 0; attempt <= m_p.retries; ++attempt) {
        // A stop (Ctrl-C, the service manager's) waits for no further try.
        if (attempt > 0 && stopped())
            break;
        const QByteArray early = m_t->drain();
        if (m_p.verbose && !early.isEmpty()) {
            logFrame("", early, '<', '>');
            std::fprintf(stderr, "vk83ctl: came before the request: passed over\n");
        }
        awaitQuietLine();
        if (m_p.verbose)
            logFrame("", m_t->shown(request), '[', ']');
        if (!m_t->send(request))
            return lost();
        Reply reply;
        const bool received = m_t->receive(request, reply);
        m_quiet.start();
        if (!received)
            return lost();
        if (m_p.verbose) {
            if (!reply.echoed.isEmpty()) {
                logFrame("", reply.echoed, '<', '>');
                std::fprintf(stderr, "vk83ctl: our own request handed back: skipped\n");
            }
            if (!reply.early.isEmpty()) {
                logFrame("", reply.early, '<', '>');
                std::fprintf(stderr, "vk83ctl: came before the request could be answered: passed over\n");
            }
            if (!reply.shown.isEmpty())
                logFrame("", reply.shown, '<', '>');
        }
        j = reply.judgement;
        if (j.verdict == Verdict::Silent && !m_t->numbered() && !stopped()) {
            LateReply late;
            const bool passed = m_t->passOverLate(late);
            if (late.came)
                m_quiet.start();
            if (!passed)
                return lost();
            if (late.came) {
                j.verdict = Verdict::Late;
                if (m_p.verbose && late.shown.isEmpty())
                    std::fprintf(stderr, "vk83ctl: late reply passed over\n");
                else if (m_p.verbose)
                    logFrame("vk83ctl: late reply passed over: ", late.shown, '<', '>');
            }
        }
        LinkResult done;
        if (tryDone(j, m_p, attempt, done))
            return done;
    }
    return {ExitNoReply, noReplyText(m_p, Rtu::verdictText(j.verdict))};
}

LinkResult ExchangeLink::read(quint16 address, int count, QVector<quint16> &values)
{
    Rtu::Judgement j;
    const LinkResult r = exchange(Rtu::Request::read(m_p.station, address, count), j);
    if (r.ok())
        values = j.values;
    return r;
}

LinkResult ExchangeLink::write(quint16 address, quint16 value)
{
    Rtu::Judgement j;
    return exchange(Rtu::Request::write(m_p.station, address, value), j);
}

} // namespace Cli
