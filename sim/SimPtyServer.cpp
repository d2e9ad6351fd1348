#include "SimPtyServer.h"

#include "FrameCodec.h"
#include "LineRate.h"

#include <QSocketNotifier>
#include <QTextStream>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// A request frame is at most 256 bytes; more without a pause is noise.
constexpr int kMaxRx = 512;

bool makeRaw(int fd, std::optional<speed_t> speed = std::nullopt)
{
    struct termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    if (speed) {
        cfsetispeed(&t, *speed);
        cfsetospeed(&t, *speed);
    }
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

qint64 monotonicMicros()
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

SimPtyServer::SimPtyServer(SimLine &line, const Options &options, QObject *parent)
    : QObject(parent), m_line(line), m_opt(options)
{
    m_gapTimer.setSingleShot(true);
    m_gapTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_gapTimer, &QTimer::timeout, this, &SimPtyServer::onFrameEnd);
    m_uptime.start();
}

SimPtyServer::~SimPtyServer()
{
    delete m_notifier;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

void SimPtyServer::close()
{
    m_gapTimer.stop();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
    m_rx.clear();
}

int SimPtyServer::frameGapMs(int rate)
{
    if (rate <= 0)
        rate = 9600;
    // 11 bit times per character: start, 8 data, parity or second stop, stop.
    const int ms = static_cast<int>(std::ceil(3.5 * 11.0 * 1000.0 / rate));
    return ms < 5 ? 5 : ms;
}

qint64 SimPtyServer::pacedAnswerUs(int requestBytes, int answerBytes, int rate, int bits, int turnaroundUs)
{
    if (rate <= 0)
        rate = 9600;
    const double charUs = bits * 1e6 / rate;
    const double silenceUs = rate > 19200 ? 1750.0 : 3.5 * charUs;
    return static_cast<qint64>(std::ceil((requestBytes + answerBytes) * charUs + silenceUs)) + turnaroundUs;
}

bool SimPtyServer::open(QString *error)
{
    auto fail = [&](const char *what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    const char *name = ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_slavePath = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_slave < 0)
        return fail("open slave");
    // The slave starts raw (a fresh terminal echoes, which would send our
    // answers straight back to us) and at no rate: every program sets its
    // own on open, and Qt puts this back when it closes the device. Bytes
    // read while the line is at rest were sent by a port that has closed
    // since, at a rate the terminal no longer tells; a module at a fixed
    // rate must not take them as sent at 9600.
    if (!makeRaw(m_slave, B0) || !makeRaw(m_master))
        return fail("tcsetattr");
    const int flags = fcntl(m_master, F_GETFL);
    if (flags < 0 || fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &SimPtyServer::onReadable);
    return true;
}

int SimPtyServer::lineRate() const
{
    const int rate = ptyLineRate(m_master);
    return rate > 0 ? rate : ptyLineRate(m_slave);
}

void SimPtyServer::log(const QString &line) const
{
    if (!m_opt.verbose)
        return;
    const QByteArray text = QStringLiteral("[%1 ms] %2\n").arg(m_uptime.elapsed(), 8).arg(line).toLocal8Bit();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

void SimPtyServer::onReadable()
{
    if (m_rx.isEmpty()) {
        m_rxStartUs = monotonicMicros();
        // The rate of the frame is the rate while its bytes arrive.
        m_rxRate = lineRate();
        m_rxRateChanged = false;
        // Every module hears the others' answers: a request that follows
        // one by less than 3.5 characters runs on from it as one frame,
        // which no module takes.
        m_rxJoined = m_opt.paced && m_txEndUs > 0 &&
                     m_rxStartUs - m_txEndUs < pacedAnswerUs(0, 0, lineRate(), ptyCharacterBits(m_master), 0);
    }
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            m_rx.append(buf, static_cast<int>(n));
            if (m_opt.echo) {
                // The adapter hears its own line: each character back as it goes.
                [[maybe_unused]] const ssize_t e = ::write(m_master, buf, static_cast<size_t>(n));
                log(QStringLiteral("EC %1").arg(GetHEXString(QByteArray(buf, static_cast<int>(n)))));
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: all read; EIO cannot happen while we hold the slave
    }
    if (m_rx.size() > kMaxRx)
        m_rx = m_rx.right(kMaxRx);
    m_rxRateChanged |= lineRate() != m_rxRate;
    // Paced, the end of a frame is 3.5 characters of silence as the module
    // keeps it (the timer's millisecond is as close as it comes).
    const int gapMs = m_opt.paced ? qMax(1, static_cast<int>(std::ceil(
                                                pacedAnswerUs(0, 0, m_rxRate, ptyCharacterBits(m_master), 0) / 1000.0)))
                                  : frameGapMs(m_rxRate);
    m_gapTimer.start(gapMs);
}

void SimPtyServer::onFrameEnd()
{
    const QByteArray frame = m_rx;
    m_rx.clear();
    if (frame.isEmpty())
        return;
    const QString hex = GetHEXString(frame);
    if (m_opt.onlyBaud > 0 && m_rxRate != m_opt.onlyBaud) {
        // A real module at another rate hears only noise.
        log(QStringLiteral("RX %1  (line at %2, module at %3: no answer)").arg(hex).arg(m_rxRate).arg(m_opt.onlyBaud));
        return;
    }
    // A line set anew before the frame ended: the frame was sent at one rate
    // and heard at another, or read late (this process not scheduled) after
    // the program had moved on. The module at a fixed rate hears noise, and
    // leaves no answer in the terminal for the program's next attempt.
    if (m_opt.onlyBaud > 0 && (m_rxRateChanged || lineRate() != m_rxRate)) {
        log(QStringLiteral("RX %1  (line changed from %2 to %3 bit/s during the frame: no answer)")
                .arg(hex)
                .arg(m_rxRate)
                .arg(lineRate()));
        return;
    }
    if (m_rxJoined) {
        log(QStringLiteral("RX %1  (began within 3.5 characters of the last answer: no frame of its own, no answer)")
                .arg(hex));
        return;
    }
    m_line.setClock(m_uptime.elapsed());
    const QByteArray reply = m_line.handleFrame(frame);
    log(QStringLiteral("RX %1  (%2 bit/s)").arg(hex).arg(m_rxRate));
    if (reply.isEmpty()) {
        log(QStringLiteral("   no answer (bad CRC, another station or too short)"));
        return;
    }
    if (m_opt.paced) {
        const qint64 at =
            m_rxStartUs + qint64(m_opt.replyDelayMs) * 1000 +
            pacedAnswerUs(frame.size(), reply.size(), m_rxRate, ptyCharacterBits(m_master), m_opt.turnaroundUs);
        const qint64 waitUs = at - monotonicMicros();
        // The timer to within its millisecond, the rest spent here.
        QTimer::singleShot(static_cast<int>(qMax<qint64>(0, waitUs / 1000)), Qt::PreciseTimer, this,
                           [this, frame, reply, at] {
                               while (monotonicMicros() < at) {
                               }
                               answer(frame, reply);
                           });
    } else if (m_opt.replyDelayMs > 0) {
        QTimer::singleShot(m_opt.replyDelayMs, this, [this, frame, reply] { answer(frame, reply); });
    } else {
        answer(frame, reply);
    }
}

void SimPtyServer::answer(const QByteArray &request, const QByteArray &reply)
{
    Misbehave mode = m_opt.misbehave;
    if (mode != Misbehave::None && m_opt.misbehaveCount > 0 && m_spoiled >= m_opt.misbehaveCount)
        mode = Misbehave::None;
    if (mode != Misbehave::None)
        ++m_spoiled;
    QVector<QByteArray> pieces = spoilReply(request, reply, mode);
    if (m_opt.twiceMs >= 0 && !pieces.isEmpty()) {
        const QByteArray all = pieces.join();
        QTimer::singleShot(m_opt.twiceMs, Qt::PreciseTimer, this, [this, all] {
            log(QStringLiteral("   the answer again"));
            writeBytes(all);
        });
    }
    if (m_opt.splitMs >= 0 && pieces.size() == 1 && pieces[0].size() > 1) {
        const QByteArray whole = pieces[0];
        const int half = static_cast<int>(whole.size() / 2);
        writePieces({whole.left(half), whole.mid(half)}, m_opt.splitMs);
        return;
    }
    writePieces(pieces);
}

void SimPtyServer::writePieces(QVector<QByteArray> pieces, int gapMs)
{
    if (pieces.isEmpty()) {
        log(QStringLiteral("   answer withheld"));
        return;
    }
    writeBytes(pieces.takeFirst());
    if (!pieces.isEmpty())
        QTimer::singleShot(gapMs, Qt::PreciseTimer, this, [this, pieces, gapMs] { writePieces(pieces, gapMs); });
}

void SimPtyServer::writeBytes(const QByteArray &bytes)
{
    // The line is busy from here: a request can only come after this.
    m_txEndUs = monotonicMicros();
    int done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The terminal's buffer is full: nobody reads the device.
            log(QStringLiteral("   write failed after %1 of %2 bytes").arg(done).arg(bytes.size()));
            break;
        }
    }
    const qint64 sentAt = monotonicMicros();
    log(QStringLiteral("TX %1").arg(GetHEXString(bytes.left(done))));
    if (m_opt.timestamps) {
        std::printf("sent %lld %s\n", static_cast<long long>(sentAt),
                    GetHEXString(bytes.left(done)).toLatin1().constData());
        std::fflush(stdout);
    }
}
