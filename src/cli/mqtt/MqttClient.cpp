// The module vk83ctl loads for watch --mqtt: the publisher over libmosquitto.
// One thread of ours runs the client's network loop and reconnects; the
// watch's thread queues samples. libmosquitto keeps the messages it was
// handed and sends them again after a reconnect, so only a window of them is
// handed over at a time and the rest wait in our queue, which is bounded.
#include "GrowingWait.h"
#include "MqttPublisher.h"
#include "Process.h"
#include "SystemError.h"

#include <mosquitto.h>

#include <QDateTime>
#include <QMutex>
#include <QMap>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <set>
#include <thread>
#include <vector>

namespace Cli {

namespace {

constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
// Samples handed to the client and not yet acknowledged.
constexpr size_t kWindow = 20;
// Between connection attempts: soon after a broker restart, not a storm
// against one that is down.
constexpr int kFirstRetryMs = 500;
constexpr int kMaxRetryMs = 2000;
// A broker that answers and refuses (the login, TLS) is not asked twice a
// second for months: its wait grows up to this.
constexpr int kMaxRefusedRetryMs = 60000;
// The loop sleeps until the socket or a publish wakes it (a watch costs two
// wake-ups a sample: the publish and the broker's acknowledgement); the
// keep-alive ping is due every 30 s, so a 10 s nap misses none.
constexpr int kLoopWaitMs = 10000;
constexpr int kPollMs = 20;

// Why the library failed, in the system's words: a socket's failure is left
// in errno, which the library's own strerror cannot name on every system.
QString failureText(int rc)
{
    if (rc != MOSQ_ERR_ERRNO)
        return QString::fromUtf8(mosquitto_strerror(rc));
    return Console::systemErrorText(errno);
}
// The broker's refusal in the library's words, without their full stop, as
// our messages go on after them.
QString refusalWords(int rc)
{
    QString words = QString::fromUtf8(mosquitto_connack_string(rc));
    while (words.endsWith(QLatin1Char('.')))
        words.chop(1);
    return words;
}
// MQTT 3.1.1's CONNACK codes for a refused login.
constexpr int kBadCredentials = 4;
constexpr int kNotAuthorised = 5;

class MosquittoLibrary {
public:
    MosquittoLibrary() { mosquitto_lib_init(); }
    ~MosquittoLibrary() { mosquitto_lib_cleanup(); }
};

class MosquittoPublisher final : public MqttPublisher {
public:
    MosquittoPublisher(const MqttTarget &target, const MqttLayout &layout)
        : m_target(target), m_layout(layout), m_modules(size_t(layout.modules.size()))
    {
        static MosquittoLibrary library;
        // Without an id, a fresh session each time with an id the library
        // makes: two watches never take each other's connection. With one,
        // the broker keeps the session across reconnects and restarts.
        const QByteArray id = target.clientId.toUtf8();
        m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), id.isEmpty(), this);
    }

    ~MosquittoPublisher() override
    {
        // A watch that ends on an error still says offline.
        if (m_thread.joinable() && !m_finished)
            finish(0);
        stopThread();
        if (m_mosq)
            mosquitto_destroy(m_mosq);
    }

    bool setUp(QString &why)
    {
        if (!m_mosq) {
            why = QStringLiteral("the MQTT client could not be made");
            return false;
        }
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_threaded_set(m_mosq, true);
        // Our own window bounds the samples in flight; statuses and retained
        // messages must never wait behind them (a clean end's offline to a
        // broker that stopped acknowledging among them).
        mosquitto_max_inflight_messages_set(m_mosq, 0);
        mosquitto_connect_callback_set(m_mosq, onConnect);
        mosquitto_disconnect_callback_set(m_mosq, onDisconnect);
        mosquitto_publish_callback_set(m_mosq, onPublish);
        mosquitto_log_callback_set(m_mosq, onLog);
        if (!m_target.user.isEmpty()) {
            const QByteArray user = m_target.user.toUtf8();
            if (mosquitto_username_pw_set(m_mosq, user.constData(),
                                          m_target.password.isEmpty() ? nullptr : m_target.password.constData()) !=
                MOSQ_ERR_SUCCESS) {
                why = QStringLiteral("the user name or password is not valid UTF-8");
                return false;
            }
        }
        if (!m_layout.willTopic.isEmpty()) {
            const QByteArray will = m_layout.willTopic.toUtf8();
            mosquitto_will_set(m_mosq, will.constData(), int(qstrlen(kMqttOffline)), kMqttOffline, kQos, true);
        }
        if (m_target.tls) {
#ifdef VK83_MQTT_TLS
            const QByteArray ca = m_target.caFile.toLocal8Bit(), cert = m_target.certFile.toLocal8Bit(),
                             key = m_target.keyFile.toLocal8Bit();
            // Without a CA file, the system's certificates.
            const int rc = mosquitto_tls_set(m_mosq, ca.isEmpty() ? nullptr : ca.constData(),
                                             ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                                             cert.isEmpty() ? nullptr : cert.constData(),
                                             key.isEmpty() ? nullptr : key.constData(), nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                why = QStringLiteral("TLS: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
                return false;
            }
#else
            why = QStringLiteral("this build of vk83ctl has no TLS for MQTT: use mqtt://");
            return false;
#endif
        }
        return true;
    }

    int start(int waitMs, bool (*stopped)(), QString &why) override
    {
        m_thread = std::thread([this] { run(); });
        // A failed first attempt (not there, not listening, refused) is as
        // far as the broker will answer for now.
        waitFor(waitMs,
                [&] { return m_connected || m_refusal != 0 || m_firstAttemptFailed || (stopped && stopped()); });
        QMutexLocker lock(&m_mutex);
        if (m_connected)
            return ExitOk;
        if (loginRefused()) {
            why = refusalText();
            m_finished = true;
            lock.unlock();
            stopThread();
            return ExitPort;
        }
        m_events.clear();
        m_toldFailure = m_lastError;
        why = QStringLiteral("the broker %1 is not reached yet (%2): samples are kept until it is reached")
                  .arg(m_target.brokerName(), m_lastError.isEmpty() ? QStringLiteral("no answer") : m_lastError);
        m_toldAway = true;
        return ExitOk;
    }

    void publishState(int module, const QByteArray &payload) override
    {
        QMutexLocker lock(&m_mutex);
        m_queue.push_back({module, payload});
        // What the broker can take now leaves the queue before it is
        // measured against its bound.
        pump();
        if (m_queue.size() > size_t(m_target.queueLimit)) {
            Module &dropped = m_modules[size_t(m_queue.front().first)];
            m_queue.pop_front();
            ++dropped.dropped;
            dropped.droppedUntold = true;
            if (!m_dropping) {
                m_dropping = true;
                event(QStringLiteral("MQTT: the queue holds %1 samples: the oldest are dropped while the broker "
                                     "%2 is away")
                          .arg(m_target.queueLimit)
                          .arg(m_target.brokerName()));
            }
        }
    }

    void setLost(int module, bool lost) override
    {
        QMutexLocker lock(&m_mutex);
        Module &m = m_modules[size_t(module)];
        if (m.known && m.lost == lost)
            return;
        m.known = true;
        m.lost = lost;
        if (!m_lineKnown) {
            // The bridge is online once its line has given a first word.
            m_lineKnown = true;
            if (m_connected && hasBridgeStatus())
                publishStatus(m_layout.willTopic, kMqttOnline);
        }
        if (m_connected)
            publishStatus(m_layout.modules[module].status, lost ? kMqttLost : kMqttOnline);
    }

    void setRetained(const MqttMessage &message) override
    {
        QMutexLocker lock(&m_mutex);
        m_retained[message.topic] = message.payload;
        if (m_connected)
            publishKept(message.topic, message.payload);
    }

    QVector<MqttEvent> takeEvents() override
    {
        QMutexLocker lock(&m_mutex);
        QVector<MqttEvent> out;
        out.swap(m_events);
        return out;
    }

    int finish(int waitMs) override
    {
        m_finished = true;
        int left = 0;
        waitFor(waitMs, [&] {
            pump();
            left = int(m_queue.size() + m_inflight.size());
            return left == 0 && m_keptMids.empty();
        });
        // A clean end says offline itself; the broker sends the will only
        // when the connection breaks.
        {
            QMutexLocker lock(&m_mutex);
            if (m_connected) {
                for (const MqttTopics &t : m_layout.modules)
                    publishStatus(t.status, kMqttOffline);
                if (hasBridgeStatus())
                    publishStatus(m_layout.willTopic, kMqttOffline);
            }
        }
        waitFor(kMaxRetryMs, [&] { return m_statusMids.empty() || !m_connected; });
        stopThread();
        return left;
    }

private:
    struct Module {
        // Told at all in this run: until then no status is published for
        // it, as a module that has not answered in this run is not online.
        bool known = false;
        bool lost = false;
        qint64 dropped = 0;
        // A clean start says 0: a count left from an earlier run is not
        // this one's.
        bool droppedUntold = true;
    };

    static MosquittoPublisher *self(void *obj) { return static_cast<MosquittoPublisher *>(obj); }

    static void onConnect(mosquitto *, void *obj, int rc)
    {
        MosquittoPublisher *p = self(obj);
        QMutexLocker lock(&p->m_mutex);
        if (rc != 0) {
            p->m_refusal = rc;
            p->m_lastError = refusalWords(rc);
            return;
        }
        p->m_connected = true;
        p->m_accepted = true;
        p->m_refusal = 0;
        p->m_toldFailure.clear();
        if (p->m_toldAway) {
            p->event(QStringLiteral("MQTT: connected to %1").arg(p->m_target.brokerName()));
            p->m_toldAway = false;
        }
        p->m_dropping = false;
        if (p->hasBridgeStatus() && p->m_lineKnown)
            p->publishStatus(p->m_layout.willTopic, kMqttOnline);
        // A module not heard of yet in this run keeps what the last run left
        // (offline at its end, or its will).
        for (int i = 0; i < p->m_layout.modules.size(); ++i)
            if (const Module &m = p->m_modules[size_t(i)]; m.known)
                p->publishStatus(p->m_layout.modules[i].status, m.lost ? kMqttLost : kMqttOnline);
        for (auto it = p->m_retained.cbegin(); it != p->m_retained.cend(); ++it)
            p->publishKept(it.key(), it.value());
        // The client sends the samples it still holds from before again once
        // this callback returns: newer ones wait until those are
        // acknowledged, so that the broker gets them in the order taken.
        p->m_resending = !p->m_inflight.empty();
        p->pump();
    }

    static void onDisconnect(mosquitto *, void *obj, int rc)
    {
        MosquittoPublisher *p = self(obj);
        QMutexLocker lock(&p->m_mutex);
        if (!p->m_stopping && rc != 0)
            p->connectionLost();
    }

    static void onPublish(mosquitto *, void *obj, int mid)
    {
        MosquittoPublisher *p = self(obj);
        QMutexLocker lock(&p->m_mutex);
        p->m_statusMids.erase(mid);
        p->m_keptMids.erase(mid);
        if (p->m_inflight.erase(mid)) {
            if (p->m_inflight.empty())
                p->m_resending = false;
            p->pump();
        }
    }

    // The TLS library's own reason reaches us only through the client's log.
    static void onLog(mosquitto *, void *obj, int level, const char *text)
    {
        if (level != MOSQ_LOG_ERR || !text)
            return;
        MosquittoPublisher *p = self(obj);
        QMutexLocker lock(&p->m_mutex);
        const QString line = QString::fromUtf8(text);
        if (line.startsWith(QLatin1String("OpenSSL Error")) && p->m_tlsReason.isEmpty())
            p->m_tlsReason = line.section(QLatin1String(": "), 1).trimmed();
    }

    // Stamped as it happens, whenever the watch comes to print it. Called
    // with the mutex held.
    void event(const QString &text) { m_events.append({QDateTime::currentMSecsSinceEpoch(), text}); }

    // The line has a status of its own (the will's topic), apart from its
    // modules'.
    bool hasBridgeStatus() const { return m_layout.bridge() && !m_layout.willTopic.isEmpty(); }

    bool loginRefused() const { return m_refusal == kBadCredentials || m_refusal == kNotAuthorised; }

    // Called with the mutex held.
    QString refusalText() const
    {
        if (m_target.user.isEmpty())
            return QStringLiteral("the broker %1 wants a user name and password (%2): give them in a file with "
                                  "--mqtt-credentials FILE (the user name on the first line, the password on the "
                                  "second) or in %3 and %4")
                .arg(m_target.brokerName(), refusalWords(m_refusal), QLatin1String(kMqttUserVariable),
                     QLatin1String(kMqttPasswordVariable));
        return QStringLiteral("the broker %1 refuses the credentials: %2")
            .arg(m_target.brokerName(), refusalWords(m_refusal));
    }

    // Hands queued samples to the client, oldest first, up to the window.
    // Called with the mutex held.
    void pump()
    {
        if (!m_connected)
            return;
        for (size_t i = 0; i < m_modules.size(); ++i) {
            Module &m = m_modules[i];
            if (m.droppedUntold && publishKept(m_layout.modules[int(i)].dropped, QByteArray::number(m.dropped)) >= 0) {
                m.droppedUntold = false;
                if (m.dropped > 0)
                    event(QStringLiteral("MQTT: %1 samples%2 were dropped in all while the broker was away")
                              .arg(m.dropped)
                              .arg(m_modules.size() > 1
                                       ? QStringLiteral(" of ") +
                                             m_layout.modules[int(i)].state.section(QLatin1Char('/'), -2, -2)
                                       : QString()));
            }
        }
        while (!m_resending && !m_queue.empty() && m_inflight.size() < kWindow) {
            int mid = 0;
            const auto &[module, payload] = m_queue.front();
            const QByteArray topic = m_layout.modules[module].state.toUtf8();
            if (mosquitto_publish(m_mosq, &mid, topic.constData(), int(payload.size()), payload.constData(), kQos,
                                  false) != MOSQ_ERR_SUCCESS)
                return;
            m_inflight.insert(mid);
            m_queue.pop_front();
        }
    }

    // A retained message, QoS 1: its mid, or -1 when the client took none.
    // Called with the mutex held, as are the two below.
    int publishRetained(const QString &topic, const QByteArray &payload)
    {
        const QByteArray t = topic.toUtf8();
        int mid = -1;
        if (mosquitto_publish(m_mosq, &mid, t.constData(), int(payload.size()), payload.constData(), kQos, true) !=
            MOSQ_ERR_SUCCESS)
            return -1;
        return mid;
    }
    int publishKept(const QString &topic, const QByteArray &payload)
    {
        const int mid = publishRetained(topic, payload);
        if (mid >= 0)
            m_keptMids.insert(mid);
        return mid;
    }

    // A status, its acknowledgement awaited in m_statusMids.
    int publishStatus(const QString &topic, const char *status)
    {
        const int mid = publishRetained(topic, QByteArray(status));
        if (mid >= 0)
            m_statusMids.insert(mid);
        return mid;
    }

    void connectionLost()
    {
        if (!m_connected)
            return;
        m_connected = false;
        event(QStringLiteral("MQTT: the connection to %1 is lost: samples are kept until it is back")
                  .arg(m_target.brokerName()));
        m_toldAway = true;
    }

    // A broker that answers and refuses is said once per reason, with the
    // broker's or the TLS library's own words. Called with the mutex held.
    bool noteRefusal(int loopResult)
    {
        QString text;
        if (m_refusal != 0)
            text = loginRefused() ? refusalText()
                                  : QStringLiteral("the broker %1 refuses the connection: %2")
                                        .arg(m_target.brokerName(), refusalWords(m_refusal));
        else if (loopResult == MOSQ_ERR_TLS || loopResult == MOSQ_ERR_TLS_HANDSHAKE)
            text = QStringLiteral("TLS with the broker %1 fails: %2")
                       .arg(m_target.brokerName(), m_tlsReason.isEmpty() ? failureText(loopResult) : m_tlsReason);
        if (text.isEmpty())
            return false;
        m_lastError = text;
        if (text != m_toldFailure) {
            event(QStringLiteral("MQTT: %1; trying again after a growing wait (up to %2 s)")
                      .arg(text)
                      .arg(kMaxRefusedRetryMs / 1000));
            m_toldFailure = text;
            m_toldAway = true;
        }
        return true;
    }

    // Until done (checked with the mutex held) or ms have passed.
    template <class Done>
    void waitFor(int ms, Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            {
                QMutexLocker lock(&m_mutex);
                if (done() || std::chrono::steady_clock::now() >= deadline)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }

    // The client's network loop, and a new connection whenever it breaks.
    void run()
    {
        // Ctrl-C and SIGTERM are the watch's: they wake its waits, not ours.
        Console::keepStopSignalsAway();
        const QByteArray host = m_target.host.toUtf8();
        bool everConnected = false;
        GrowingWait away(kFirstRetryMs, kMaxRetryMs), refusing(kFirstRetryMs, kMaxRefusedRetryMs);
        while (!m_stopping) {
            {
                QMutexLocker lock(&m_mutex);
                m_accepted = false;
                m_refusal = 0;
                m_tlsReason.clear();
            }
            const int rc = everConnected
                               ? mosquitto_reconnect(m_mosq)
                               : mosquitto_connect(m_mosq, host.constData(), m_target.port, kKeepAliveSeconds);
            int loop = rc;
            if (rc == MOSQ_ERR_SUCCESS) {
                everConnected = true;
                while (!m_stopping && loop == MOSQ_ERR_SUCCESS)
                    loop = mosquitto_loop(m_mosq, kLoopWaitMs, 1);
                if (m_stopping)
                    break;
            }
            bool refused = false;
            {
                QMutexLocker lock(&m_mutex);
                connectionLost();
                m_firstAttemptFailed = true;
                refused = noteRefusal(loop);
                if (!refused)
                    m_lastError = failureText(loop);
                // A connection the broker took starts the waits afresh.
                if (m_accepted) {
                    away.reset();
                    refusing.reset();
                }
            }
            sleepUnlessStopping(int((refused ? refusing : away).next()));
        }
        // A clean DISCONNECT: the broker keeps the will to itself.
        mosquitto_disconnect(m_mosq);
        for (int i = 0; i < 3 && mosquitto_loop(m_mosq, kLoopWaitMs, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    }

    void sleepUnlessStopping(int ms)
    {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        m_stopWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
    }

    void stopThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            m_stopping = true;
        }
        m_stopWake.notify_all();
        // Wakes the loop at once, and the broker hears a clean end.
        if (m_thread.joinable())
            mosquitto_disconnect(m_mosq);
        if (m_thread.joinable())
            m_thread.join();
    }

    MqttTarget m_target;
    MqttLayout m_layout;
    mosquitto *m_mosq = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_stopMutex; // with m_stopWake: the thread's naps end at a stop
    std::condition_variable m_stopWake;
    bool m_finished = false;

    QMutex m_mutex; // everything below
    std::vector<Module> m_modules;                  // by the layout's index
    std::deque<std::pair<int, QByteArray>> m_queue; // not yet handed to the client
    std::set<int> m_inflight;                       // handed, not yet acknowledged
    std::set<int> m_statusMids;
    std::set<int> m_keptMids;
    QMap<QString, QByteArray> m_retained;
    bool m_connected = false;
    bool m_accepted = false; // the broker took this connection
    int m_refusal = 0;
    bool m_firstAttemptFailed = false;
    QString m_lastError;
    QString m_tlsReason;
    QString m_toldFailure; // the refusal last said, said again only when it changes
    QVector<MqttEvent> m_events;
    bool m_toldAway = false;
    bool m_dropping = false;
    bool m_lineKnown = false; // a module has been told online or lost
    bool m_resending = false; // samples from before a reconnect still unacknowledged
};

} // namespace

} // namespace Cli

extern "C" Q_DECL_EXPORT Cli::MqttPublisher *vk83ctlMqttPublisher(const Cli::MqttTarget &target,
                                                                  const Cli::MqttLayout &layout, QString &why)
{
    auto *p = new Cli::MosquittoPublisher(target, layout);
    if (!p->setUp(why)) {
        delete p;
        return nullptr;
    }
    return p;
}
