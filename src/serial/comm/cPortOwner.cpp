#include "cPortOwner.h"

#include "cComm.h"
#include "cTimer.h"

#include "LineTiming.h"

namespace {

// The fewest bits a character takes (start, 8 data, stop): the floor of an
// answer's time is a least time.
constexpr int kLeastCharacterBits = 10;

quint8 stationOf(const QByteArray &frame)
{
    return frame.isEmpty() ? 0 : static_cast<quint8>(frame[0]);
}

bool validAnswer(const Rtu::Judgement &j)
{
    return j.ok() || j.verdict == Rtu::Verdict::Exception;
}

} // namespace

Rtu::Request cPortOwner::Exchange::request() const
{
    // Every request the window makes starts with station, function, address
    // and one word (a read's count, a write's value or a multiple write's count).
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

cPortOwner::cPortOwner(cComm &comm, cTimer &wait, QObject *parent) : QObject(parent), m_comm(comm), m_wait(&wait)
{
    m_wait->setEnabled(false);
    connect(m_wait, &cTimer::Timer, this, &cPortOwner::OnWaitOver);
    connect(&m_comm, &cComm::OnComm, this, &cPortOwner::OnFrameEnd);
    connect(&m_comm, &cComm::OnLost, this, &cPortOwner::OnLost);
}

cPortOwner::~cPortOwner()
{
    if (m_wait) {
        m_wait->setEnabled(false);
        disconnect(m_wait, nullptr, this, nullptr);
    }
}

bool cPortOwner::pending(Asker who) const
{
    if (holds(who))
        return true;
    for (const Exchange &x : m_queue)
        if (x.asker == who)
            return true;
    return false;
}

Rtu::Judgement cPortOwner::judge(const QByteArray &reply) const
{
    if (!m_busy)
        return {};
    return Rtu::judge(m_current.request(), reply);
}

bool cPortOwner::answers(const Rtu::Judgement &j)
{
    switch (j.verdict) {
    case Rtu::Verdict::Silent:
    case Rtu::Verdict::Short:
    case Rtu::Verdict::BadCrc:
    case Rtu::Verdict::OtherStation:
    case Rtu::Verdict::Invalid: return false;
    default: return true;
    }
}

int cPortOwner::LateHorizonMs() const
{
    return qMin(kLateAnswerMaxMs, kLateAnswerMs + 2 * m_comm.RoundTripMs());
}

int cPortOwner::AnswerFloorMs(int bytes) const
{
    // A numbered answer is its request's whenever it comes.
    if (m_comm.NumbersExchanges())
        return 0;
    // The request must reach the module and the answer come back.
    const int roundTrip = m_comm.RoundTripMs();
    if (roundTrip > 0)
        return roundTrip / 2;
    const int baud = m_comm.Baud();
    if (!m_comm.WirePaced() || baud <= 0)
        return 0;
    const qint64 us = LineTiming::wireMicroseconds(bytes, kLeastCharacterBits, baud) +
                      LineTiming::frameSilenceMicroseconds(kLeastCharacterBits, baud);
    return static_cast<int>(us / 1000);
}

void cPortOwner::Submit(Exchange x)
{
    m_queue.push_back(std::move(x));
    if (!m_busy && !m_advancing)
        Next();
}

void cPortOwner::Finish(Asker who)
{
    if (!holds(who))
        return;
    EndExchange(m_validAnswer);
    if (!m_advancing)
        Next();
}

void cPortOwner::Keep(Asker who)
{
    // No reply is settling any more: the wait is not given again for it, and
    // what was taken is no part of the answer still awaited.
    if (!holds(who))
        return;
    m_frameEnded = false;
    m_reply.clear();
}

void cPortOwner::Drop(Asker who)
{
    for (auto it = m_queue.begin(); it != m_queue.end();)
        it = it->asker == who ? m_queue.erase(it) : it + 1;
    if (holds(who))
        Finish(who);
}

void cPortOwner::EndExchange(bool valid)
{
    StopWait();
    m_busy = false;
    const Exchange &x = m_current;
    if (x.asker == Asker::Scanner) {
        // The scanner kept its own waits on the line.
        m_doubt = false;
        return;
    }
    if (!valid) {
        // A late answer under an earlier number never comes through.
        m_doubt = !m_comm.NumbersExchanges();
        m_doubtSince = m_comm.Now();
        return;
    }
    // The first answer of a station since the port was opened: its module's
    // number is read now, for a reopen to be checked against.
    const quint8 station = stationOf(x.frame);
    // Asked once per open: a module without the register is not asked after
    // every answer.
    if (m_okAnswer && x.asker != Asker::Module && m_moduleRead && !m_modulesAsked.contains(station)) {
        m_modulesAsked.insert(station);
        m_queue.push_front(ModuleExchange(station));
    }
}

bool cPortOwner::LineReady()
{
    // A frame coming in is let end first: a request sent into it would be
    // lost, and its bytes are no answer to it.
    if (m_comm.ReadNow() || !m_comm.FrameIdle())
        return false;
    if (!m_doubt)
        return true;
    // Quiet since our last request or the last byte, whichever came later;
    // a line that never falls quiet holds the next request twice the
    // horizon at most.
    const quint32 now = m_comm.Now();
    quint32 last = m_sentAt;
    quint32 received = 0;
    if (m_comm.LastReceived(received) && static_cast<qint32>(received - last) > 0)
        last = received;
    const int horizon = LateHorizonMs();
    const qint32 quietLeft = horizon - static_cast<qint32>(now - last);
    const qint32 boundLeft = 2 * horizon - static_cast<qint32>(now - m_doubtSince);
    const qint32 left = qMin(quietLeft, boundLeft);
    if (left > 0) {
        m_holding = true;
        StartWait(left);
        return false;
    }
    m_doubt = false;
    return true;
}

void cPortOwner::Next()
{
    m_advancing = true;
    while (!m_busy && !m_queue.empty()) {
        if (m_queue.front().asker == Asker::Scanner) {
            TakeFront();
            if (m_current.start)
                m_current.start();
            continue; // held until the scanner finishes
        }
        if (!m_comm.PortOpen()) {
            const Exchange x = std::move(m_queue.front());
            m_queue.pop_front();
            if (x.notSent)
                x.notSent(QStringLiteral("port not open"));
            continue;
        }
        const quint8 station = stationOf(m_queue.front().frame);
        const bool asker = m_queue.front().asker != Asker::Module;
        if (asker && (m_others.contains(station) || (m_moduleRead && m_unconfirmed.contains(station)))) {
            // The module there did not say its number, or is another: nothing
            // goes to a module not known to be the one it was.
            m_unconfirmed.remove(station);
            const Exchange x = std::move(m_queue.front());
            m_queue.pop_front();
            if (x.waitOver)
                x.waitOver();
            continue;
        }
        if (asker && m_moduleRead && m_toConfirm.contains(station))
            m_queue.push_front(ModuleExchange(station));
        if (!LineReady())
            break;
        m_holding = false;
        TakeFront();
        // Whatever was gathered before this request is no part of its reply.
        if (m_comm.DataLen() > 0)
            emit Passed(m_comm.GetData());
        m_sentAt = m_comm.Now();
        QString why;
        if (!m_comm.SendData(m_current.frame, &why)) {
            m_busy = false;
            const auto notSent = m_current.notSent;
            if (notSent)
                notSent(why);
            continue;
        }
        m_answerFrom = m_sentAt + static_cast<quint32>(AnswerFloorMs(static_cast<int>(m_current.frame.size())));
        StartWait(m_current.waitMs + m_comm.RoundTripMs());
        const QByteArray frame = m_current.frame;
        if (m_current.asker == Asker::Module) {
            emit ModuleSent(frame);
            continue;
        }
        const auto sent = m_current.sent;
        if (sent)
            sent(frame);
    }
    m_advancing = false;
}

void cPortOwner::TakeFront()
{
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    m_frameEnded = false;
    m_extended = false;
    m_validAnswer = false;
    m_okAnswer = false;
    m_reply.clear();
}

cPortOwner::Reply cPortOwner::TakeReply()
{
    Reply r;
    const qint32 early = m_comm.BytesReadBefore(m_answerFrom);
    const QByteArray raw = m_comm.DataLen() > 0 ? m_comm.GetData() : QByteArray();
    if (!m_busy || m_current.asker == Asker::Scanner) {
        r.bytes = raw;
        return r;
    }
    const Rtu::Request request = m_current.request();
    const QByteArray &own = m_current.frame;
    int at = 0;
    if (m_reply.isEmpty() && !own.isEmpty() && raw.startsWith(own)) {
        // A read's request is never its answer; a write's is, so its copy is
        // told by what follows it, by its time or by the adapter's habit.
        if (m_echoes || request.function != Rtu::Request::WriteSingle || raw.size() > own.size() ||
            early >= own.size()) {
            at = static_cast<int>(own.size());
            m_echoes = true;
        }
    }
    const int tooEarly = qMax(0, static_cast<int>(early) - at);
    if (tooEarly > 0) {
        emit Passed(raw.mid(at, tooEarly));
        at += tooEarly;
    }
    m_reply += raw.mid(at);
    r.judgement = Rtu::judge(request, m_reply);
    if (r.judgement.verdict == Rtu::Verdict::Long) {
        // The module (or a repeater) said its answer more than once.
        const int length = Rtu::replyLength(request, m_reply);
        const QByteArray first = m_reply.left(length);
        const Rtu::Judgement j = Rtu::judge(request, first);
        bool copies = length > 0 && validAnswer(j);
        for (int i = length; copies && i < m_reply.size(); i += length)
            copies = m_reply.mid(i, length) == first;
        if (copies) {
            for (int i = length; i < m_reply.size(); i += length)
                emit Passed(first);
            m_reply = first;
            r.judgement = j;
        }
    }
    r.bytes = m_reply;
    m_validAnswer = validAnswer(r.judgement);
    m_okAnswer = r.judgement.ok();
    return r;
}

void cPortOwner::OnFrameEnd()
{
    if (!m_busy) {
        emit FrameUnasked();
        // A request held for the frame to end goes now.
        if (!m_queue.empty() && !m_advancing)
            Next();
        return;
    }
    // The scanner reads the line itself.
    if (m_current.asker == Asker::Scanner)
        return;
    m_frameEnded = true;
    if (m_current.asker == Asker::Module) {
        ModuleFrameEnded();
        return;
    }
    const auto frameEnded = m_current.frameEnded;
    if (frameEnded)
        frameEnded();
}

void cPortOwner::OnWaitOver()
{
    StopWait();
    if (m_holding) {
        m_holding = false;
        if (!m_busy && !m_advancing)
            Next();
        return;
    }
    if (!m_busy || m_current.asker == Asker::Scanner)
        return;
    if (m_current.asker == Asker::Module) {
        ModuleWaitOver();
        return;
    }
    if (m_current.settles && m_frameEnded && !m_extended) {
        m_extended = true;
        StartWait(m_current.waitMs + m_comm.RoundTripMs());
        return;
    }
    EndExchange(false);
    const auto waitOver = m_current.waitOver;
    m_advancing = true;
    if (waitOver)
        waitOver();
    m_advancing = false;
    Next();
}

void cPortOwner::OnLost()
{
    // The exchange in progress can get no reply; those waiting find the port
    // closed on their turn.
    if (!m_busy || m_current.asker == Asker::Scanner)
        return;
    StopWait();
    m_busy = false;
    Next();
}

void cPortOwner::StartWait(int ms)
{
    if (!m_wait)
        return;
    m_wait->setEnabled(false);
    m_wait->setInterval(ms);
    m_wait->setEnabled(true);
}

void cPortOwner::StopWait()
{
    if (m_wait)
        m_wait->setEnabled(false);
}

void cPortOwner::ForgetModules()
{
    m_modules.clear();
    m_modulesAsked.clear();
    m_toConfirm.clear();
    m_unconfirmed.clear();
    m_others.clear();
}

void cPortOwner::Reopened()
{
    m_unconfirmed.clear();
    m_others.clear();
    for (auto it = m_modules.cbegin(); it != m_modules.cend(); ++it)
        m_toConfirm.insert(it.key());
}

bool cPortOwner::moduleAt(quint8 station, quint16 &id) const
{
    if (!m_modules.contains(station))
        return false;
    id = m_modules.value(station);
    return true;
}

cPortOwner::Exchange cPortOwner::ModuleExchange(quint8 station)
{
    Exchange x;
    x.asker = Asker::Module;
    x.frame = m_moduleRead(station);
    x.waitMs = kModuleWaitMs;
    return x;
}

void cPortOwner::ModuleFrameEnded()
{
    const Reply r = TakeReply();
    if (r.judgement.verdict == Rtu::Verdict::Short)
        return;
    if (!r.bytes.isEmpty())
        emit ModuleReceived(r.bytes);
    if (!answers(r.judgement)) {
        Keep(Asker::Module);
        return;
    }
    EndModule(r);
}

void cPortOwner::ModuleWaitOver()
{
    const Reply r = TakeReply();
    if (!r.bytes.isEmpty() && r.judgement.verdict == Rtu::Verdict::Short)
        emit ModuleReceived(r.bytes);
    EndModule(r);
}

void cPortOwner::EndModule(const Reply &r)
{
    const quint8 station = stationOf(m_current.frame);
    const bool valid = r.judgement.ok() && !r.judgement.values.isEmpty();
    bool other = false;
    quint16 before = 0;
    const quint16 now = valid ? r.judgement.values.front() : 0;
    if (m_toConfirm.contains(station)) {
        if (valid) {
            m_toConfirm.remove(station);
            before = m_modules.value(station);
            other = before != now;
            if (other)
                m_others.insert(station);
        } else {
            m_unconfirmed.insert(station);
        }
    } else if (valid) {
        m_modules.insert(station, now);
    } else if (r.judgement.verdict != Rtu::Verdict::Exception) {
        // No answer: asked again after the next one. A refusal stands.
        m_modulesAsked.remove(station);
    }
    EndExchange(validAnswer(r.judgement));
    m_advancing = true;
    if (other)
        emit OtherModule(station, before, now);
    m_advancing = false;
    Next();
}
