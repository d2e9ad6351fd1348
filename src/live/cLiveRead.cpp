#include "cLiveRead.h"

#include "FrameCodec.h"
#include "ModuleReplies.h"
#include "RegisterTable.h"
#include "RtuJudge.h"
#include "cComm.h"

#include <QCoreApplication>

namespace {

// The request the frame carries, for the judge.
Rtu::Request requestOf(const QByteArray &frame)
{
    Rtu::Request r;
    if (frame.size() < 6)
        return r;
    const auto byte = [&](int i) { return static_cast<quint8>(frame[i]); };
    r.station = byte(0);
    r.function = byte(1);
    r.address = static_cast<quint16>(byte(2) << 8 | byte(3));
    r.word = static_cast<quint16>(byte(4) << 8 | byte(5));
    return r;
}

QString verdictReason(const Rtu::Judgement &j)
{
    switch (j.verdict) {
    case Rtu::Verdict::Silent: return QCoreApplication::translate("cLiveRead", "无应答");
    case Rtu::Verdict::Short: return QCoreApplication::translate("cLiveRead", "应答不完整");
    case Rtu::Verdict::BadCrc: return QCoreApplication::translate("cLiveRead", "应答校验错误");
    case Rtu::Verdict::OtherStation: return QCoreApplication::translate("cLiveRead", "其他站号的应答");
    case Rtu::Verdict::Exception: return QCoreApplication::translate("cLiveRead", "模块拒绝了请求 (异常码 %1)").arg(j.exceptionCode);
    default: return QCoreApplication::translate("cLiveRead", "应答与请求不符");
    }
}

} // namespace

cLiveRead::cLiveRead(cComm &comm, Host &host, QObject *parent) : QObject(parent), m_comm(comm), m_host(host)
{
    m_retry.setSingleShot(true);
    m_deadline.setSingleShot(true);
    connect(&m_interval, &QTimer::timeout, this, &cLiveRead::Tick);
    connect(&m_retry, &QTimer::timeout, this, &cLiveRead::Attempt);
    connect(&m_deadline, &QTimer::timeout, this, [this] { Finish(true); });
    connect(&m_comm, &cComm::OnComm, this, &cLiveRead::FrameEnded);
    connect(&m_comm, &cComm::OnLost, this, &cLiveRead::PortLost);
}

cLiveRead::~cLiveRead()
{
    stop();
}

void cLiveRead::setIntervalMs(int ms)
{
    m_intervalMs = qBound(kMinIntervalMs, ms, kMaxIntervalMs);
    if (m_running)
        m_interval.start(m_intervalMs);
}

void cLiveRead::start()
{
    if (m_running)
        return;
    m_running = true;
    m_interval.start(m_intervalMs);
    SetState(State::Running, tr("正在读取"));
    Tick();
}

void cLiveRead::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_due = false;
    m_interval.stop();
    m_retry.stop();
    Abandon();
    SetState(State::Stopped, tr("已停止"));
}

void cLiveRead::Abandon()
{
    // No reading: the exchange did not end, it was given up; the window's
    // frames go on.
    if (!m_awaiting)
        return;
    m_deadline.stop();
    m_awaiting = false;
    m_reply.clear();
    m_host.LiveDone();
}

void cLiveRead::PortLost()
{
    Abandon();
    if (m_running && m_state != State::PortClosed) {
        Gap(tr("串口已断开"));
        SetState(State::PortClosed, tr("串口已断开，恢复后继续"));
    }
}

void cLiveRead::Tick()
{
    m_due = true;
    Attempt();
}

void cLiveRead::Attempt()
{
    if (!m_running || !m_due || m_awaiting)
        return;
    if (!m_comm.PortOpen()) {
        m_due = false;
        if (m_state != State::PortClosed) {
            Gap(tr("串口未打开"));
            SetState(State::PortClosed, tr("串口未打开，打开后继续"));
        }
        return;
    }
    if (m_host.ExchangeBusy()) {
        m_retry.start(kHoldRetryMs);
        return;
    }
    QString why;
    const QString text = m_host.LiveRequest(why);
    m_due = false;
    if (text.isEmpty()) {
        if (m_state != State::Refused)
            Gap(why);
        SetState(State::Refused, why);
        return;
    }
    m_request = BuildFrame(text);
    m_reply.clear();
    m_awaiting = true;
    m_sentAt = QDateTime::currentDateTime();
    // A late frame must not be joined to this reply.
    m_comm.DiscardData();
    m_comm.SendData(m_request);
    m_host.LiveSent(m_request);
    m_deadline.start(kReplyWaitMs + m_comm.RoundTripMs());
    SetState(State::Running, tr("正在读取"));
}

void cLiveRead::FrameEnded()
{
    if (!m_awaiting)
        return;
    if (m_comm.DataLen() > 0)
        m_reply += m_comm.GetData();
    // Part of a reply may still be on its way; the deadline ends the wait.
    if (Rtu::judge(requestOf(m_request), m_reply).verdict == Rtu::Verdict::Short)
        return;
    Finish(false);
}

void cLiveRead::Finish(bool deadline)
{
    m_deadline.stop();
    if (!m_awaiting)
        return;
    if (deadline && m_comm.DataLen() > 0)
        m_reply += m_comm.GetData();
    m_awaiting = false;
    const Rtu::Judgement j = Rtu::judge(requestOf(m_request), m_reply);
    if (Module::replyPassesGates(m_reply))
        m_host.LiveReceived(m_reply);

    Reading r;
    r.when = m_sentAt;
    const quint16 registers[2] = {Module::Reg::Ch1Temp, Module::Reg::Ch2Temp};
    for (int k = 0; k < 2; ++k) {
        Channel &c = r.ch[k];
        const Module::Register *reg = Module::registerAt(registers[k]);
        if (!j.ok() || j.values.size() < 2 || !reg) {
            c.why = verdictReason(j);
            continue;
        }
        const Module::Decoded d = Module::decodeValue(*reg, j.values[k]);
        if (d.fault) {
            c.why = tr("传感器故障");
        } else {
            c.has = true;
            c.value = d.number;
        }
    }
    m_reply.clear();
    emit reading(r);
    m_host.LiveDone();
    // A tick that came while the reply was awaited is not lost.
    if (m_running && m_due)
        Attempt();
}

void cLiveRead::SetState(State s, const QString &text)
{
    if (s == m_state && text == m_stateText)
        return;
    m_state = s;
    m_stateText = text;
    emit stateChanged();
}

void cLiveRead::Gap(const QString &why)
{
    Reading r;
    r.when = QDateTime::currentDateTime();
    for (Channel &c : r.ch)
        c.why = why;
    emit reading(r);
}
