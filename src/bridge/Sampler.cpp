#include "Sampler.h"

using Module::Reading;
using Module::Register;

namespace Bridge {

namespace {

// Room for extra reads is counted with this many exchanges to spare: the
// time between exchanges (the row printed, the system's latency) is not in
// their average.
constexpr int kMarginExchanges = 1;

// Characters of a read of count registers: the request, and the reply.
constexpr int kReadRequestChars = 8;
int readReplyChars(int count)
{
    return 5 + 2 * count;
}

// The next turn's time on the interval's grid: a round that took longer
// than the interval is not made up for by a burst; the missed turns are
// skipped.
qint64 nextDue(qint64 dueMs, qint64 intervalMs, qint64 nowMs)
{
    dueMs += intervalMs;
    if (intervalMs > 0 && dueMs < nowMs)
        dueMs += (nowMs - dueMs + intervalMs - 1) / intervalMs * intervalMs;
    return dueMs;
}

QString stamp()
{
    return Module::localStamp(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

Sampler::Sampler(Setup &c, LineOwner &owner, const QList<int> &stations, const Settings &settings,
                 const QElapsedTimer &clock)
    : m_c(c), m_owner(owner), m_settings(settings), m_clock(clock), m_ch1(Module::findRegister(QStringLiteral("ch1"))),
      m_mod(Module::findRegister(QStringLiteral("module_temp"))),
      m_id(Module::findRegister(QStringLiteral("random_id")))
{
    // A lost station is asked again after an interval (a second at the
    // least), then after twice that: back within two intervals.
    const qint64 first = qMax<qint64>(1000, settings.intervalMs);
    for (const int s : stations) {
        Station st;
        st.address = s;
        st.probeWait = GrowingWait(first, 2 * first);
        m_stations.push_back(st);
    }
    if (settings.fitWaits)
        m_readWaitMs = owner.fittedWaitMs(kReadRequestChars, readReplyChars(2));
    m_probeWaitMs = owner.fittedWaitMs(kReadRequestChars, readReplyChars(2));
}

QString Sampler::who(const Station &st) const
{
    return m_settings.line ? QStringLiteral("station %1").arg(st.address) : QStringLiteral("the module");
}

void Sampler::warn(const QString &message)
{
    m_c.warn(QStringLiteral("%1: %2").arg(stamp(), message));
}

Ask Sampler::askFor(const Station &st, quint16 address, int count, bool probe) const
{
    Ask a;
    a.station = st.address;
    a.address = address;
    a.count = count;
    a.retries = probe ? 0 : -1;
    a.replyWaitMs = probe ? qMin(m_probeWaitMs, m_owner.replyWaitMs()) : m_readWaitMs;
    return a;
}

qint64 Sampler::exchangeCostMs() const
{
    // What an answered exchange has taken so far; the wire's own before any.
    return m_owner.answerMs() > 0 ? m_owner.answerMs() : m_probeWaitMs;
}

bool Sampler::takeIdNews(int index)
{
    const bool news = m_stations[index].idNews;
    m_stations[index].idNews = false;
    return news;
}

void Sampler::checkIdentity(Station &st)
{
    // The module's own number, read at its first answer and after each
    // reconnect or silence: a module swapped in its place is said, and its
    // readings are not taken for the old one's.
    st.checkId = false;
    QVector<quint16> v;
    const LinkResult r = m_owner.exchange(askFor(st, m_id->address, 1, false), v);
    if (!r.ok() || v.isEmpty()) {
        if (r.exit != Cli::ExitPort)
            warn(QStringLiteral("watch: %1: random_id: %2").arg(who(st), r.message));
        return;
    }
    const QString id = QString::number(v.first());
    if (!st.randomId.isEmpty() && id != st.randomId) {
        warn(QStringLiteral("watch: %1: another module answers (random number %2, not %3): its readings are not "
                            "taken for the old one's; restart the watch to take it")
                 .arg(who(st), id, st.randomId));
        st.foreign = true;
        return;
    }
    if (st.randomId.isEmpty()) {
        st.randomId = id;
        st.idNews = true;
    }
}

bool Sampler::readModuleTemp(Station &st)
{
    QVector<quint16> v;
    const LinkResult r = m_owner.exchange(askFor(st, m_mod->address, 1, false), v);
    const qint64 now = m_clock.elapsed();
    st.moduleDueMs = m_settings.moduleIntervalMs > 0 ? nextDue(st.moduleDueMs, m_settings.moduleIntervalMs, now) : now;
    if (r.ok() && !v.isEmpty()) {
        st.moduleTemp = Reading::of(*m_mod, v.first());
        st.moduleTempAtMs = QDateTime::currentMSecsSinceEpoch();
        st.moduleTempReadMs = now;
        return true;
    }
    if (r.exit != Cli::ExitPort)
        warn(m_settings.line ? QStringLiteral("station %1: reading %2: %3")
                                   .arg(st.address)
                                   .arg(QLatin1String(m_mod->name), r.message)
                             : QStringLiteral("reading %1: %2").arg(QLatin1String(m_mod->name), r.message));
    return false;
}

void Sampler::answeredAgain(Station &st)
{
    if (!st.lost)
        return;
    st.lost = false;
    st.probeWait.reset();
    st.checkId = true;
    warn(m_settings.line ? QStringLiteral("watch: station %1 answers again").arg(st.address)
                         : QStringLiteral("watch: the module answers again"));
}

bool Sampler::turn(Row &row, int &exit)
{
    Station &st = m_stations[size_t(m_next)];
    row = startRow(st);
    if (m_owner.reconnects() != m_reconnectsSeen) {
        m_reconnectsSeen = m_owner.reconnects();
        for (Station &s : m_stations)
            s.checkId = true;
    }
    const bool ask = !st.lost && !st.foreign;
    if (ask && !askChannels(st, row, exit))
        return false;
    finishRow(st, ask, row);
    if (row.answered)
        ++m_answered;
    nextTurn();
    return true;
}

Row Sampler::startRow(const Station &st) const
{
    Row row;
    row.index = m_next;
    row.station = st.address;
    row.line = m_settings.line;
    row.sample.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    row.time = Module::localStamp(row.sample.msecsSinceEpoch);
    const QString why = st.lost      ? QStringLiteral("lost")
                        : st.foreign ? QStringLiteral("another module")
                                     : QStringLiteral("not read");
    for (Reading &r : row.sample.ch)
        r = Reading::none(why);
    return row;
}

bool Sampler::askChannels(Station &st, Row &row, int &exit)
{
    QVector<quint16> v;
    const bool wasLost = m_owner.lost();
    const LinkResult r = m_owner.exchange(askFor(st, m_ch1->address, 2, false), v);
    if (Cli::stopRequested() && !r.ok()) {
        exit = Cli::ExitOk;
        return false;
    }
    if (r.exit == Cli::ExitPort) {
        // A port that never answered is an error at once.
        if (!wasLost && !m_owner.everAnswered()) {
            exit = m_c.fail(r.exit, QStringLiteral("watch: %1").arg(r.message));
            return false;
        }
        row.gone = true;
    } else if (r.ok()) {
        row.sample.ch[Module::Ch1] = Reading::of(*m_ch1, v.value(0));
        row.sample.ch[Module::Ch2] = Reading::of(*Module::findRegister(QStringLiteral("ch2")), v.value(1));
        row.answered = true;
        st.answeredOnce = true;
        readExtras(st);
    } else if (r.exit == Cli::ExitNoReply) {
        st.lost = true;
        st.probeAtMs = m_clock.elapsed() + st.probeWait.next();
        warn(m_settings.line
                 ? QStringLiteral("watch: station %1 is lost; asking it again after a growing wait (up to %2 s)")
                       .arg(st.address)
                       .arg(st.probeWait.maxMs() / 1000)
                 : QStringLiteral("watch: the module does not answer; asking it again after a growing wait "
                                  "(up to %1 s)")
                       .arg(st.probeWait.maxMs() / 1000));
    } else {
        warn(m_settings.line ? QStringLiteral("station %1: reading %2: %3")
                                   .arg(st.address)
                                   .arg(QLatin1String(m_ch1->name), r.message)
                             : QStringLiteral("reading %1: %2").arg(QLatin1String(m_ch1->name), r.message));
    }
    for (const QString &news : m_owner.takeNews())
        warn(news);
    return true;
}

void Sampler::readExtras(Station &st)
{
    // The module's number and its temperature where the round has room for
    // them (the others' turns before the next round), or in a first round
    // that is late already (at --interval 0 always); else in the line's
    // spare time, the temperature at the latest when it would soon be too
    // old to show.
    const int after = int(m_stations.size()) - m_next - 1;
    auto room = [&] {
        const qint64 left = m_roundDueMs + m_settings.intervalMs - m_clock.elapsed();
        return m_settings.intervalMs == 0 || (m_round == 0 && left <= 0) ||
               exchangeCostMs() * (after + 1 + kMarginExchanges) <= left;
    };
    if (st.checkId && room())
        checkIdentity(st);
    const qint64 t = m_clock.elapsed();
    if (!st.foreign && t >= st.moduleDueMs &&
        (room() || (st.moduleTempReadMs >= 0 && t - st.moduleTempReadMs >= m_settings.moduleIntervalMs * 3 / 2)))
        readModuleTemp(st);
}

void Sampler::finishRow(const Station &st, bool asked, Row &row) const
{
    if (st.foreign)
        row.answered = false;
    row.gone = row.gone || st.lost || st.foreign || (!asked && m_owner.lost());
    if (st.foreign) {
        for (Reading &r : row.sample.ch)
            r = Reading::none(QStringLiteral("another module"));
    } else if (!row.gone && st.moduleTempReadMs >= 0 &&
               (m_settings.moduleIntervalMs == 0 ||
                m_clock.elapsed() - st.moduleTempReadMs <=
                    2 * qMax<qint64>(m_settings.moduleIntervalMs, m_settings.intervalMs))) {
        row.sample.ch[Module::ModuleTemperature] = st.moduleTemp;
        row.moduleTempAtMs = st.moduleTempAtMs;
    }
}

void Sampler::nextTurn()
{
    if (++m_next < int(m_stations.size()))
        return;
    m_next = 0;
    ++m_round;
    // A first round longer than the interval (the modules' numbers and
    // temperatures read once, a silent station's first tries) moves the
    // grid once instead of costing every station a sample.
    const qint64 now = m_clock.elapsed();
    m_roundDueMs = m_round == 1 && now > m_roundDueMs + m_settings.intervalMs
                       ? now
                       : nextDue(m_roundDueMs, m_settings.intervalMs, now);
}

qint64 Sampler::spareDueMs() const
{
    qint64 due = -1;
    auto earliest = [&](qint64 t) { due = due < 0 ? t : qMin(due, t); };
    for (const Station &st : m_stations) {
        if (st.foreign)
            continue;
        if (st.lost)
            earliest(st.probeAtMs);
        else if (st.answeredOnce)
            earliest(st.checkId ? 0 : st.moduleDueMs);
    }
    return due;
}

bool Sampler::spare(qint64 limitMs)
{
    if (m_owner.lost())
        return false;
    const qint64 now = m_clock.elapsed();
    const qint64 probeCost = LineOwner::silentTryCostMs(qMin(m_probeWaitMs, m_owner.replyWaitMs()));
    for (Station &st : m_stations) {
        if (st.foreign || !st.lost || now < st.probeAtMs)
            continue;
        // Where the line has room; or, when it never has (an interval of
        // 0), once the longest wait is over.
        if (now + probeCost > limitMs && now < st.probeAtMs + st.probeWait.maxMs())
            continue;
        QVector<quint16> v;
        const LinkResult r = m_owner.exchange(askFor(st, m_ch1->address, 2, true), v);
        for (const QString &news : m_owner.takeNews())
            warn(news);
        if (r.ok() || r.exit == Cli::ExitException)
            answeredAgain(st);
        else
            st.probeAtMs = m_clock.elapsed() + st.probeWait.next();
        return true;
    }
    for (Station &st : m_stations) {
        if (st.foreign || st.lost || !st.answeredOnce || !st.checkId ||
            now + exchangeCostMs() * (1 + kMarginExchanges) > limitMs)
            continue;
        checkIdentity(st);
        for (const QString &news : m_owner.takeNews())
            warn(news);
        return true;
    }
    for (Station &st : m_stations) {
        if (st.foreign || st.lost || !st.answeredOnce || now < st.moduleDueMs)
            continue;
        if (now + exchangeCostMs() * (1 + kMarginExchanges) > limitMs)
            continue;
        readModuleTemp(st);
        for (const QString &news : m_owner.takeNews())
            warn(news);
        return true;
    }
    return false;
}

} // namespace Bridge
