#include "RtuStream.h"

#include "LineTiming.h"

#include <algorithm>

namespace Cli {

using Rtu::Verdict;

namespace {

// The largest RTU frame: no reply gathers more.
constexpr int kMaxFrame = 256;

int ceilMs(qint64 us)
{
    return static_cast<int>((us + 999) / 1000);
}

void keepShown(QByteArray &shown, const QByteArray &bytes)
{
    if (shown.size() < kShownLimit)
        shown += bytes.left(kShownLimit - static_cast<int>(shown.size()));
}

} // namespace

int LinkTimes::roundTripMs() const
{
    const qint64 slowestMs = (m_slowestUs + 999) / 1000;
    return static_cast<int>(qMin<qint64>(kRoundTripCapMs, qMax<qint64>(m_handshakeMs, slowestMs)));
}

int LinkTimes::replyWaitMs() const
{
    return m_p.timeoutMs + (m_network ? roundTripMs() : 0);
}

int LinkTimes::byteWaitMs() const
{
    return m_network ? replyWaitMs() : qMax(1, replyByteGapUs(m_p) / 1000);
}

qint64 LinkTimes::earliestUs(qint64 writtenUs) const
{
    // Where the server runs its line at a rate of its own, only the quickest
    // silence of any rate is sure: the fixed one of the fast rates.
    const bool rateKnown = setsLine(m_p);
    const qint64 characterUs = rateKnown ? LineTiming::wireMicroseconds(1, characterBits(m_p), qMax(1, m_p.baud)) : 0;
    return writtenUs + (rateKnown ? frameSilenceUs(m_p) : LineTiming::kFixedSilenceMicroseconds) + characterUs;
}

qint64 LinkTimes::doubtUs() const
{
    qint64 waitUs = qint64(replyWaitMs()) * 1000;
    if (m_network && !m_measured)
        waitUs += qint64(kUnknownRoundTripMs) * 1000;
    const qint64 us = qMax(2 * waitUs, 2 * qMin<qint64>(m_slowestUs, qint64(kRoundTripCapMs) * 1000));
    return qMin(us, qMax(2 * waitUs, qint64(kDoubtCapMs) * 1000));
}

RtuStream::RtuStream(const LineParams &p, bool network, Bytes bytes) : m_times(p, network), m_bytes(std::move(bytes))
{
    m_clock.start();
    // A server opens its line when we connect and passes on at once what
    // waited there (a second copy of the last program's last answer): the
    // line counts as busy until it has been quiet from here.
    if (network)
        m_lastByteUs = nowUs();
}

bool RtuStream::takeAvailable()
{
    char buf[512];
    for (;;) {
        const int n = m_bytes.read(buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        const qint64 now = nowUs();
        if (m_pending.isEmpty())
            m_pendingAtUs = now;
        // Bytes after a quiet line begin an arrival of their own.
        if (m_lastByteUs < 0 || now - m_lastByteUs > LinkTimes::quietUs())
            m_arrivalUs = now;
        m_lastByteUs = now;
        m_pending.append(buf, n);
    }
}

void RtuStream::forgetOld(qint64 nowUs)
{
    // Beyond the longest doubt any link is given, an answer is no longer
    // put down to a try.
    const qint64 keepUs = qMax(qint64(LinkTimes::kDoubtCapMs) * 1000, m_times.doubtUs());
    while (!m_unanswered.empty() && nowUs - m_unanswered.front().sentUs > keepUs)
        m_unanswered.pop_front();
}

bool RtuStream::settle(QByteArray &passed, bool *lateAnswer)
{
    // After an answer, the frame's silence; what else came is waited out in full.
    return settleFor(passed, lateAnswer, m_answeredOnce ? frameSilenceUs(m_times.params()) : LinkTimes::quietUs());
}

bool RtuStream::settleFor(QByteArray &passed, bool *lateAnswer, qint64 quietUs)
{
    for (;;) {
        const qint64 before = m_arrivalUs;
        if (!takeAvailable())
            return false;
        const qint64 now = nowUs();
        forgetOld(now);
        if (!m_pending.isEmpty()) {
            // An arrival while a try is unanswered is taken for its late
            // answer: the oldest's, so that the link's round trip is never
            // measured short.
            if (!m_unanswered.empty() && m_arrivalUs != before) {
                m_times.answered(m_pendingAtUs - m_unanswered.front().sentUs, false);
                m_unanswered.pop_front();
                if (lateAnswer)
                    *lateAnswer = true;
            }
            keepShown(passed, m_pending);
            m_pending.clear();
        }
        qint64 until = m_lastByteUs < 0 ? 0 : m_lastByteUs + quietUs;
        for (const Unanswered &u : m_unanswered)
            if (open(u, now))
                until = qMax(until, u.sentUs + m_times.doubtUs());
        if (until <= now)
            return true;
        if (!m_bytes.wait(ceilMs(until - now)))
            return false;
    }
}

bool RtuStream::send(const Rtu::Request &request)
{
    // A copy comes within kCopyQuietMs of its answer: older answers are done
    // with, and any of the others whose copy would pass for this request's
    // answer is waited out.
    const qint64 now = nowUs();
    while (!m_recent.empty() && now - m_recent.front().atUs > LinkTimes::quietUs())
        m_recent.pop_front();
    const bool copyWouldPass = std::any_of(m_recent.begin(), m_recent.end(), [&](const Answer &a) {
        const Rtu::Judgement copy = Rtu::judge(request, a.frame);
        return copy.ok() || copy.verdict == Verdict::Exception;
    });
    if (copyWouldPass && !settleFor(m_passedBeforeSend, nullptr, LinkTimes::quietUs()))
        return false;
    m_sentUs = nowUs();
    if (!m_bytes.write(request.frame()))
        return false;
    m_writtenUs = nowUs();
    return true;
}

void RtuStream::doubt(const Rtu::Request &request)
{
    m_unanswered.push_back({request.frame(), m_sentUs});
}

bool RtuStream::receive(const Rtu::Request &request, Reply &reply)
{
    reply = Reply();
    reply.early = m_passedBeforeSend;
    m_passedBeforeSend.clear();
    QByteArray got;
    qint64 gotAtUs = -1;
    if (!gather(request, reply, got, gotAtUs))
        return false;
    judgeReply(request, got, gotAtUs, reply);
    return true;
}

bool RtuStream::gather(const Rtu::Request &request, Reply &reply, QByteArray &got, qint64 &gotAtUs)
{
    const QByteArray frame = request.frame();
    const qint64 earliest = m_times.earliestUs(m_writtenUs);
    const qint64 firstDeadline = m_writtenUs + qint64(m_times.replyWaitMs()) * 1000;
    const qint64 byteWaitUs = qint64(m_times.byteWaitMs()) * 1000;
    bool echoSkipped = false; // a write's answer is its request again: one copy of it is the echo
    for (;;) {
        if (!takeAvailable())
            return false;
        while (got.isEmpty() && !m_pending.isEmpty()) {
            const int common = static_cast<int>(qMin(m_pending.size(), frame.size()));
            const bool ours = m_pending.left(common) == frame.left(common);
            if (ours && !echoSkipped && m_pending.size() < frame.size())
                break; // our request coming back, or a reply that begins like it: more bytes tell
            if (ours && !echoSkipped) {
                // The whole request handed back: an echo when it came before
                // any answer could, or it cannot be a reply (a read's reply
                // has another length), or this link is known to echo.
                const bool early = m_pendingAtUs < earliest;
                if (early || request.function == Rtu::Request::ReadHolding || m_echoes) {
                    m_echoes = echoSkipped = true;
                    keepShown(reply.echoed, frame);
                    m_pending.remove(0, frame.size());
                    // What follows our own request followed it on the line.
                    m_pendingAtUs = qMax(m_pendingAtUs, earliest);
                    continue;
                }
            }
            if (m_pendingAtUs < earliest) {
                // Too early to be this request's answer.
                keepShown(reply.early, m_pending);
                m_pending.clear();
                break;
            }
            got = m_pending;
            gotAtUs = m_pendingAtUs;
            m_pending.clear();
        }
        if (!got.isEmpty() && !m_pending.isEmpty()) {
            got += m_pending;
            m_pending.clear();
        }
        if (!got.isEmpty()) {
            const int want = qMin(kMaxFrame, Rtu::replyLength(request, got));
            if (got.size() >= want) {
                // What comes after the frame is left for the next look at the line.
                m_pending = got.mid(want);
                m_pendingAtUs = m_lastByteUs;
                got.truncate(want);
                break;
            }
        }
        const qint64 now = nowUs();
        // The first byte within the reply's wait, each further one within the
        // pause a frame may hold.
        qint64 deadline = m_lastByteUs + byteWaitUs;
        if (got.isEmpty())
            deadline = m_pending.isEmpty() ? firstDeadline : qMax(firstDeadline, deadline);
        if (now >= deadline)
            break;
        if (!m_bytes.wait(ceilMs(deadline - now)))
            return false;
    }
    if (got.isEmpty() && !m_pending.isEmpty()) {
        // Began like our request and ended short of it: judged as it is.
        got = m_pending;
        gotAtUs = m_pendingAtUs;
        m_pending.clear();
    }
    return true;
}

void RtuStream::judgeReply(const Rtu::Request &request, const QByteArray &got, qint64 gotAtUs, Reply &reply)
{
    reply.shown = got;
    reply.judgement = Rtu::judge(request, got);
    const bool answered = reply.judgement.ok() || reply.judgement.verdict == Verdict::Exception;
    if (answered) {
        m_recent.push_back({got, m_lastByteUs});
        m_answeredOnce = true;
    }
    if (!answered) {
        if (!got.isEmpty())
            m_times.answered(gotAtUs - m_sentUs, false);
        doubt(request);
        return;
    }
    const qint64 now = nowUs();
    forgetOld(now);
    const auto live =
        std::find_if(m_unanswered.begin(), m_unanswered.end(), [&](const Unanswered &u) { return open(u, now); });
    if (live == m_unanswered.end()) {
        m_times.answered(gotAtUs - m_sentUs, true);
        return;
    }
    // An earlier try may still be answered: this reply may be its answer, and
    // this request's still to come. The same request's answer says the same.
    const QByteArray frame = request.frame();
    const bool same = std::all_of(live, m_unanswered.end(), [&](const Unanswered &u) { return u.request == frame; });
    m_times.answered(gotAtUs - m_unanswered.front().sentUs, true);
    m_unanswered.pop_front();
    doubt(request);
    if (!same) {
        reply.judgement = Rtu::Judgement();
        reply.judgement.verdict = Verdict::InDoubt;
    }
}

bool RtuStream::passOverLate(LateReply &late)
{
    late = LateReply();
    bool came = false;
    const bool ok = settle(late.shown, &came);
    late.came = came;
    return ok;
}

} // namespace Cli
