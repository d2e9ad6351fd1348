#include "cLiveRead.h"

#include "FrameCodec.h"
#include "ModuleReplies.h"
#include "RegisterTable.h"
#include "RtuJudge.h"
#include "cComm.h"
#include "cPortOwner.h"

#include <QCoreApplication>

namespace {

Rtu::Request requestOf(const QByteArray &frame)
{
    cPortOwner::Exchange x;
    x.frame = frame;
    return x.request();
}

} // namespace

// A gateway's own exception: it answered for a module it could not reach,
// which is no refusal of the module's.
bool cLiveRead::gatewayRefusal(const Rtu::Judgement &j)
{
    return j.verdict == Rtu::Verdict::Exception &&
           (j.exceptionCode == Rtu::kGatewayPathUnavailable || j.exceptionCode == Rtu::kGatewayTargetFailed);
}

// The source texts: the window puts them into its language when it shows
// them (reasonText), so that a language switch reaches what is kept.
QString cLiveRead::replyReason(const Rtu::Judgement &j)
{
    switch (j.verdict) {
    case Rtu::Verdict::Silent: return QStringLiteral(QT_TRANSLATE_NOOP("cLiveRead", "无应答"));
    case Rtu::Verdict::Short: return QStringLiteral(QT_TRANSLATE_NOOP("cLiveRead", "应答不完整"));
    case Rtu::Verdict::BadCrc: return QStringLiteral(QT_TRANSLATE_NOOP("cLiveRead", "应答校验错误"));
    case Rtu::Verdict::OtherStation: return QStringLiteral(QT_TRANSLATE_NOOP("cLiveRead", "其他站号的应答"));
    case Rtu::Verdict::Exception:
        if (j.exceptionCode == Rtu::kGatewayPathUnavailable)
            return QStringLiteral(QT_TRANSLATE_NOOP("cLiveRead", "网关: 无通往站点的路径"));
        if (j.exceptionCode == Rtu::kGatewayTargetFailed)
            return QStringLiteral(QT_TRANSLATE_NOOP("cLiveRead", "网关: 站点无应答"));
        // With its code filled in, this one is put into the language of the moment.
        return QCoreApplication::translate("cLiveRead", "模块拒绝了请求 (异常码 %1)").arg(j.exceptionCode);
    default: return QStringLiteral(QT_TRANSLATE_NOOP("cLiveRead", "应答与请求不符"));
    }
}

cLiveRead::cLiveRead(cPortOwner &owner, Host &host, QObject *parent)
    : QObject(parent), m_owner(owner), m_comm(owner.comm()), m_host(host)
{
    connect(&m_interval, &QTimer::timeout, this, &cLiveRead::Tick);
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
    SetState(State::Running, QT_TR_NOOP("正在读取"));
    Tick();
}

void cLiveRead::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_due = false;
    m_interval.stop();
    Abandon();
    SetState(State::Stopped, QT_TR_NOOP("已停止"));
}

void cLiveRead::Abandon()
{
    // No reading: the exchange did not end, it was given up; the window's
    // requests go on.
    if (!m_awaiting)
        return;
    m_awaiting = false;
    m_reply.clear();
    m_owner.Drop(cPortOwner::Asker::Live);
}

void cLiveRead::PortLost()
{
    Abandon();
    if (m_running && m_state != State::PortClosed) {
        Gap(QStringLiteral(QT_TR_NOOP("串口已断开")));
        SetState(State::PortClosed, QT_TR_NOOP("串口已断开，恢复后继续"));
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
        NotSent();
        return;
    }
    const Module::RequestPlan plan = m_host.LivePlan();
    m_due = false;
    if (plan.failed()) {
        if (m_state != State::Refused)
            Gap(plan.message);
        SetState(State::Refused, nullptr, plan.message);
        return;
    }
    m_request = plan.frame();
    m_reply.clear();
    m_awaiting = true;
    // The request waits its turn behind the window's and a scan.
    cPortOwner::Exchange x;
    x.asker = cPortOwner::Asker::Live;
    x.frame = m_request;
    x.waitMs = kReplyWaitMs;
    x.sent = [this](const QByteArray &frame) {
        m_sentAt = QDateTime::currentDateTime();
        m_host.LiveSent(frame);
    };
    x.notSent = [this](const QString &) {
        m_awaiting = false;
        NotSent();
    };
    x.frameEnded = [this] { FrameEnded(); };
    x.waitOver = [this] { Finish(true); };
    m_owner.Submit(std::move(x));
    SetState(State::Running, QT_TR_NOOP("正在读取"));
}

// The port was not open when the cycle's turn came.
void cLiveRead::NotSent()
{
    m_due = false;
    if (m_state != State::PortClosed) {
        Gap(QStringLiteral(QT_TR_NOOP("串口未打开")));
        SetState(State::PortClosed, QT_TR_NOOP("串口未打开，打开后继续"));
    }
}

void cLiveRead::FrameEnded()
{
    if (!m_awaiting)
        return;
    // The owner takes out what is no answer (the adapter's copy of the
    // request, bytes too early for it, copies of the answer).
    const cPortOwner::Reply r = m_owner.TakeReply();
    m_reply = r.bytes;
    // Part of a reply may still be on its way; the wait's end ends it.
    if (r.judgement.verdict == Rtu::Verdict::Short)
        return;
    Finish(false);
}

void cLiveRead::Finish(bool deadline)
{
    if (!m_awaiting)
        return;
    if (deadline && m_comm.DataLen() > 0)
        m_reply += m_comm.GetData();
    m_awaiting = false;
    const Rtu::Request request = requestOf(m_request);
    const Rtu::Judgement j = Rtu::judge(request, m_reply);
    if (Module::replyPassesGates(m_reply))
        m_host.LiveReceived(m_reply, j);

    // The registers are the request's own: CH1 and CH2, the pair it reads.
    Reading r;
    r.msecsSinceEpoch = m_sentAt.toMSecsSinceEpoch();
    r.ch[Module::ModuleTemperature] = Channel::none(QStringLiteral(QT_TR_NOOP("未读取")));
    for (int k = Module::Ch1; k <= Module::Ch2; ++k) {
        Channel &c = r.ch[k];
        const Module::Register *reg = Module::registerAt(static_cast<quint16>(request.address + k));
        if (!j.ok() || j.values.size() <= k || !reg) {
            c = Channel::none(replyReason(j));
            continue;
        }
        c = Channel::of(*reg, j.values[k]);
        if (c.fault)
            c.why = QStringLiteral(QT_TR_NOOP("传感器故障"));
    }
    m_reply.clear();
    emit reading(r);
    m_owner.Finish(cPortOwner::Asker::Live);
    // A tick that came while the reply was awaited is not lost.
    if (m_running && m_due)
        Attempt();
}

void cLiveRead::SetState(State s, const char *source, const QString &text)
{
    if (s == m_state && qstrcmp(source, m_stateSource) == 0 && text == m_stateText)
        return;
    m_state = s;
    m_stateSource = source;
    m_stateText = text;
    emit stateChanged();
}

QString cLiveRead::stateText() const
{
    return m_stateSource ? tr(m_stateSource) : m_stateText;
}

QString cLiveRead::reasonText(const QString &why)
{
    return tr(why.toUtf8().constData());
}

void cLiveRead::Gap(const QString &why)
{
    Reading r;
    r.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    for (Channel &c : r.ch)
        c.why = why;
    emit reading(r);
}
