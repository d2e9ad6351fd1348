#include "cAutoComm.h"

#include "BaudTable.h"
#include "FrameCodec.h"
#include "LineTiming.h"
#include "cComm.h"
#include "cTimer.h"

#include <QCoreApplication>
#include <cmath>

namespace {
// The line every attempt opens (OpenComm with stop bit and parity codes 0):
// eight data bits, no parity, one stop bit.
constexpr int kProbeCharacterBits = LineTiming::characterBits(LineTiming::kDataBits, false, 1);
// The wait for an answer, in times the probe takes on the line.
constexpr double kProbeWaitFactor = 4.5;
// Candidate rates, slowest first: every rate the module can be set to that a
// line may run at. A PC port does not open 56000; its attempt fails at once
// and the scan goes on with the next rate.
QString baudListText()
{
    QStringList rates;
    for (const LineRate &r : lineRates())
        if (r.module && r.host != HostUse::Never)
            rates << QString::number(r.bps);
    return rates.join(QLatin1Char(','));
}
} // namespace

cAutoComm::cAutoComm(QObject *parent)
    : QObject(parent), m_baudList(ParseLongList(baudListText())), m_yield([] { QCoreApplication::processEvents(); })
{
}

cAutoComm::~cAutoComm()
{
    // QObject drops the connections itself; the timer is the window's and is
    // left as the scan left it.
}

void cAutoComm::InitComm(cComm &oFrmComm, cTimer &oFrmTimer, const QByteArray &arrSendBuff)
{
    oFrmComm.CloseComm();
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(kStartMs);

    if (m_comm)
        disconnect(m_comm, nullptr, this, nullptr);
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_comm = &oFrmComm;
    m_timer = &oFrmTimer;
    connect(m_comm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm, Qt::DirectConnection);
    connect(m_timer, &cTimer::Timer, this, &cAutoComm::oTimer_Timer, Qt::DirectConnection);

    m_probeFrame = arrSendBuff;
    m_detectState = Idle;
    m_comPort = 0;
    m_baudIndex = -1;
}

void cAutoComm::StartAutoDetect()
{
    m_detectState = NextAttempt;
    m_comPort = 0;
    m_baudIndex = -1;
    // The first tick comes after the interval InitComm set.
    if (m_timer)
        m_timer->setEnabled(true);
}

QString cAutoComm::GetHEXString(const QByteArray &bData) const
{
    return ::GetHEXString(bData);
}

qint32 cAutoComm::Baudrate() const
{
    return m_baudList.value(m_baudIndex, 0);
}

int cAutoComm::ProbeWaitMs(int frameBytes, qint32 rate)
{
    if (rate <= 0)
        return kMinProbeWaitMs;
    const double ms = static_cast<double>(frameBytes) * kProbeCharacterBits / rate * kProbeWaitFactor * 1000.0;
    const int rounded = static_cast<int>(std::nearbyint(ms)); // halves to even
    return rounded < kMinProbeWaitMs ? kMinProbeWaitMs : rounded;
}

void cAutoComm::oTimer_Timer()
{
    // The window lets go of the scanner inside its AllOK handler, which runs
    // from within this tick; hold on to ourselves until the tick is done.
    const std::shared_ptr<cAutoComm> keepAlive = weak_from_this().lock();

    if (m_timer)
        m_timer->setEnabled(false);
    switch (m_detectState) {
    case NextAttempt: nextAttempt(); break;
    case AwaitingAnswer: probeWaitOver(); break;
    case AnswerEnded: answerEnded(); break;
    default: break;
    }
}

void cAutoComm::nextAttempt()
{
    const qint32 lastIndex = static_cast<qint32>(m_baudList.size()) - 1;
    // A port whose rate is its server's is tried once, at the first (slowest)
    // rate of the list, which gives the answer the longest wait.
    const bool portDone = m_comPort != 0 && m_baudIndex >= 0 && m_comm && m_comm->RateFixed(m_comPort);
    if (m_baudIndex >= lastIndex || m_comPort == 0 || portDone) {
        m_baudIndex = -1;
        ++m_comPort;
        if (m_comPort > kLastScannedPort) {
            m_detectState = Idle;
            emit AllOK();
            return;
        }
    }
    ++m_baudIndex;
    m_answerStarted = false;
    const qint32 rate = m_baudList.at(m_baudIndex);
    emit StartDetect(m_comPort, rate);

    if (m_comm)
        m_comm->CloseComm();
    yieldToLoop();
    const qint32 opened = m_comm ? m_comm->OpenComm(m_comPort, rate, 0, 0) : qint32(cComm::OpenFailed);

    if (m_comm && m_comm->PortOpen()) {
        // Whatever the object gathered before this probe is no answer to it.
        m_comm->DiscardData();
        m_comm->SendData(m_probeFrame);
        yieldToLoop();
        m_detectState = AwaitingAnswer;
        // On a network port the answer crosses the network too.
        rearm(ProbeWaitMs(m_probeFrame.size(), rate) + m_comm->RoundTripMs());
        return;
    }

    emit EndDetect(m_comPort, rate, false);
    // A rate the object does not know, or one a server would not set, says
    // nothing about the port: go on with the next rate. A port that does not
    // open is done with.
    if (opened != cComm::BadBaudrate && !(m_comm && m_comm->SettingsRefused()))
        m_baudIndex = lastIndex;
    rearm(kGapMs);
    m_detectState = NextAttempt;
}

void cAutoComm::probeWaitOver()
{
    // From 1200 baud up an answer's end is reported only after the probe wait:
    // the object needs more than 100 ms of silence, seen by a 50 ms poll. If
    // part of it is here, wait for its end rather than credit it to the next
    // attempt; bounded, so that a line that never falls silent still times out.
    if (!m_answerStarted && m_comm && m_comm->DataLen() > 0) {
        m_answerStarted = true;
        rearm(ProbeWaitMs(m_probeFrame.size(), Baudrate()) + m_comm->RoundTripMs() + kStartMs);
        return;
    }
    if (m_comm)
        m_comm->CloseComm();
    rearm(kGapMs);
    m_detectState = NextAttempt;
    emit EndDetect(m_comPort, Baudrate(), false);
}

void cAutoComm::answerEnded()
{
    m_replyBytes = m_comm ? m_comm->GetData() : QByteArray();
    m_continueScan = false;
    if (m_comm)
        m_comm->CloseComm();
    emit RecvData(m_replyBytes, m_continueScan);
    emit EndDetect(m_comPort, Baudrate(), true);
    if (!m_continueScan) {
        m_detectState = Idle;
        emit AllOK();
        return;
    }
    rearm(kGapMs);
    m_detectState = NextAttempt;
}

void cAutoComm::oComm_OnComm()
{
    // Only the end of bytes that arrived after one of our probes can be an
    // answer: a frame end before the first probe, or one whose bytes were
    // discarded before a probe, is not.
    if (m_detectState == Idle || m_comPort < kFirstPort || !m_comm || m_comm->DataLen() <= 0)
        return;
    if (m_timer) {
        m_timer->setEnabled(false);
        m_timer->setInterval(kStartMs);
        m_timer->setEnabled(true);
    }
    m_detectState = AnswerEnded;
}

void cAutoComm::rearm(int ms)
{
    if (!m_timer)
        return;
    m_timer->setInterval(ms);
    m_timer->setEnabled(true);
}

void cAutoComm::yieldToLoop()
{
    if (m_yield)
        m_yield();
}
