#pragma once
// Serves the modules of a SimLine behind a pseudo-terminal: the tool opens
// the slave device as if it were a serial port. Request frames are delimited
// by line silence, as a real slave delimits them. Paced, it times its
// answers as a wire would: a pseudo-terminal moves bytes at once, so the
// answer is held back until its last character would have arrived.

#include "SimLine.h"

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
        bool paced = false;      // answers timed as on a wire
        int turnaroundUs = 3000; // paced: from the request's end of frame to the answer's first character
        // Peers of the field that misbehave, each on its own:
        int twiceMs = -1;   // the answer sent again this many ms after it (a repeater, a module that repeats itself)
        bool echo = false;  // every request handed back as it comes (a 2-wire adapter without echo suppression)
        int splitMs = -1;   // the answer in two halves this many ms apart (a server that forwards in pieces)
    };

    // Pause between the pieces of a spoiled answer: long enough for the tool
    // to see each piece as a frame of its own.
    static constexpr int kPieceGapMs = 250;

    SimPtyServer(SimLine &line, const Options &options, QObject *parent = nullptr);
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
    // Paced: microseconds from a request's first character to its answer's
    // last, on a wire at rate with characters of bits each: the request's
    // characters, 3.5 characters of silence (1.75 ms above 19200), the
    // turnaround, the answer's characters.
    static qint64 pacedAnswerUs(int requestBytes, int answerBytes, int rate, int bits, int turnaroundUs);

private:
    void onReadable();
    void onFrameEnd();
    void answer(const QByteArray &request, const QByteArray &reply);
    void writePieces(QVector<QByteArray> pieces, int gapMs = kPieceGapMs);
    void writeBytes(const QByteArray &bytes);
    int lineRate() const;
    void log(const QString &line) const;

    SimLine &m_line;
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
    // The line's rate while the frame's bytes came; whether it changed before
    // the frame ended.
    int m_rxRate = 0;
    bool m_rxRateChanged = false;
    qint64 m_rxStartUs = 0; // when the frame's first bytes came
    // Paced: when the last answer's last character was on the line, and
    // whether the frame being read began too soon after it to be a frame
    // of its own.
    qint64 m_txEndUs = 0;
    bool m_rxJoined = false;
    int m_spoiled = 0;
    QElapsedTimer m_uptime;
};
