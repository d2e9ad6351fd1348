#pragma once
// The auto-detect scanner: tries ports 1 to 16 and, on each, a list of line
// rates, sending a fixed probe and taking any answer as a module. It has no
// port and no timer of its own: it drives the window's serial port object and
// borrows the window's reply timer, and reports through four signals. All
// signals are meant for direct connections; listeners change the by-reference
// arguments and the scanner reads them back after the emit.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

class cComm;
class cTimer;

class cAutoComm : public QObject, public std::enable_shared_from_this<cAutoComm> {
    Q_OBJECT
public:
    enum State : qint32 { Idle = 0, NextAttempt = 1, AwaitingAnswer = 2, AnswerEnded = 3 };

    static constexpr qint32 kFirstPort = 1;
    static constexpr qint32 kLastScannedPort = 16;
    static constexpr int kStartMs = 300;       // before the first attempt, and answer settle time
    static constexpr int kGapMs = 10;          // between attempts
    static constexpr int kMinProbeWaitMs = 100;

    explicit cAutoComm(QObject *parent = nullptr);
    ~cAutoComm() override;

    void InitComm(cComm &oFrmComm, cTimer &oFrmTimer, const QByteArray &arrSendBuff);
    void StartAutoDetect();

    // The hex form of an answer, as the monitor shows it.
    QString GetHEXString(const QByteArray &bData) const;

    // Port under test: 0 before the first attempt, 17 once the ports ran out.
    qint32 ComPort() const { return m_comPort; }
    // Rate under test; 0 before a port's first attempt.
    qint32 Baudrate() const;

    qint32 DetectState() const { return m_detectState; }
    const QVector<qint32> &BaudList() const { return m_baudList; }

    // How long to wait for an answer to a probe of frameBytes at rate:
    // 4.5 times the probe's time on the line auto-find opens (8N1, ten bits
    // a character), at least 100 ms.
    static int ProbeWaitMs(int frameBytes, qint32 rate);

    // The scanner lets the message loop run twice per attempt (after closing
    // the port, after sending the probe). Tests on virtual time replace it.
    void setYield(std::function<void()> yield) { m_yield = std::move(yield); }

signals:
    void RecvData(QByteArray &outData, bool &isContinue);
    void StartDetect(qint32 CurCommPort, qint32 CurBaudrate);
    void EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK);
    void AllOK();

private:
    void oTimer_Timer();
    void oComm_OnComm();

    void nextAttempt();
    void probeWaitOver();
    void answerEnded();
    void rearm(int ms);
    void yieldToLoop();

    qint32 m_detectState = Idle;
    QVector<qint32> m_baudList;
    qint32 m_comPort = 0;
    qint32 m_baudIndex = 0;
    QByteArray m_probeFrame;
    QByteArray m_replyBytes;
    bool m_continueScan = false;
    // The probe wait ran out with part of an answer gathered; the attempt
    // now waits (bounded) for that answer's end instead of timing out.
    bool m_answerStarted = false;

    QPointer<cComm> m_comm;
    QPointer<cTimer> m_timer;
    std::function<void()> m_yield;
};
