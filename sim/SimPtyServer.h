#pragma once
// Serves a SimModule behind a pseudo-terminal: the tool opens the slave
// device as if it were a serial port. Request frames are delimited by line
// silence, as a real slave delimits them.

#include "SimModule.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class QSocketNotifier;

class SimPtyServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        int onlyBaud = 0;        // answer only at this line rate; 0 any rate
        int replyDelayMs = 0;    // extra wait before answering
        Misbehave misbehave = Misbehave::None;
        int misbehaveCount = 0;  // spoil only the first n answers; 0 all
        bool verbose = false;    // every frame to stderr
        bool timestamps = false; // "sent <us>" on stdout after each write
    };

    // Pause between the pieces of a spoiled answer: long enough for the tool
    // to see each piece as a frame of its own.
    static constexpr int kPieceGapMs = 250;

    SimPtyServer(SimModule &module, const Options &options, QObject *parent = nullptr);
    ~SimPtyServer() override;

    // Creates the pseudo-terminal; false with a reason on failure.
    bool open(QString *error);
    // Closes the pseudo-terminal, as if the cable were pulled; open() makes
    // a new one.
    void close();
    QString slavePath() const { return m_slavePath; }

    // Silence, in ms, that ends a frame at a line rate: 3.5 character times,
    // but never below a few ms, which a pseudo-terminal cannot resolve.
    static int frameGapMs(int rate);

private:
    void onReadable();
    void onFrameEnd();
    void answer(const QByteArray &request, const QByteArray &reply);
    void writePieces(QVector<QByteArray> pieces);
    void writeBytes(const QByteArray &bytes);
    int lineRate() const;
    void log(const QString &line) const;

    SimModule &m_module;
    Options m_opt;
    int m_master = -1;
    // Our own descriptor of the slave side: without it the master reads
    // end-of-file (and polls as readable forever) while no program has the
    // device open.
    int m_slave = -1;
    QString m_slavePath;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_gapTimer;
    QByteArray m_rx;
    int m_rxRate = 0;
    int m_spoiled = 0;
    QElapsedTimer m_uptime;
};
