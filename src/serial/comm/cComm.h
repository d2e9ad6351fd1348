#pragma once
// The serial port object: owns one port of the library at a time, gathers
// bytes on a 50 ms poll and reports a frame's end after more than 100 ms of
// silence. It knows nothing of Modbus. The poll runs only while a frame is in
// progress when the port tells of its bytes (the library's sio_notify): the
// first byte starts it and the frame's end stops it, so a silent open port
// does not wake the tool. A port that cannot tell is polled while it is open.
// A frame pending at the close still ends on the poll.

#include "SerialLib.h"
#include "TickCount.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QVector>

class cTimer;

struct LineSettings {
    bool PortOpen = false;
    qint32 PortNo = 1;
    qint16 BaudCode = 12; // 9600
    qint16 ParityCode = 0;
    qint16 DataBitsCode = 3; // 8 data bits
    qint16 StopBitsCode = 0;
    qint16 HwFlowCtrl = 0;
    qint16 SwFlowCtrl = 0;
    qint16 DtrOn = 1;
    qint16 RtsOn = 1;
};

class cComm : public QObject {
    Q_OBJECT
public:
    static constexpr int kReadChunkSize = 1024;
    static constexpr int kRecvBufferSize = 20480;
    static constexpr int kPollMs = 50;

    enum OpenResult : qint32 { OpenOk = 0, OpenFailed = 1, AlreadyOpen = 2, BadBaudrate = 3 };

    explicit cComm(SerialLib &lib, TickSource clock = GetTickCount, QObject *parent = nullptr);
    ~cComm() override;

    void InitObject(cTimer &oFrmTimer);
    qint32 GetComPortList(QVector<qint32> &outComPortList);
    qint32 OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity);
    // Opens line.PortNo again with the rate, parity and stop-bit codes line
    // had (a port lost while open); results as OpenComm's.
    qint32 Reopen(const LineSettings &line);
    void CloseComm();
    // Writes the frame; OnSend follows only when every byte was written.
    // False, with why, when the port is not open or the write failed.
    bool SendData(QByteArray &arrData, QString *why = nullptr);
    QByteArray GetData();
    // Drops what has been gathered, so that the next reply starts clean.
    void DiscardData();
    // Reads what the port holds at this moment into the gathered bytes;
    // true when anything came (the line is not quiet).
    bool ReadNow();
    // How many of the gathered bytes were read before tick.
    qint32 BytesReadBefore(quint32 tick) const;
    quint32 Now() const { return m_clock(); }
    // When bytes last came; false when none has since the port was opened.
    bool LastReceived(quint32 &tick) const;

    qint32 DataLen() const { return m_dataLen; }
    bool PortOpen() const { return m_line.PortOpen; }
    const LineSettings &Line() const { return m_line; }
    bool FrameIdle() const { return m_frameIdle; }
    // The open port tells of its bytes: no poll while it is silent.
    bool PortNotifies() const { return m_line.PortOpen && m_notified; }
    // The port's line rate is set elsewhere (a raw network port's server).
    bool RateFixed(qint32 port) const { return m_lib.sio_rateFixed(port); }
    // The open port's network round trip (0 on a serial line): every wait
    // for an answer on it is that much longer.
    int RoundTripMs() const { return m_line.PortOpen ? m_lib.sio_roundTripMs(m_line.PortNo) : 0; }
    // The open port's bytes cross a wire at its rate, so that an answer
    // cannot begin before the request has been on the wire.
    bool WirePaced() const { return m_line.PortOpen && m_lib.sio_wirePaced(m_line.PortNo); }
    // The open port ties each answer to its request by a number of its own
    // (Modbus TCP): a late answer to an earlier request never comes through.
    bool NumbersExchanges() const { return m_line.PortOpen && m_lib.sio_numbersExchanges(m_line.PortNo); }
    // The open port's rate in bit/s, 0 when none is open.
    int Baud() const { return m_line.PortOpen ? m_lib.sio_getbaud(m_line.PortNo) : 0; }
    // The last open reached a network port but its server refused the line
    // settings (it set another rate): the port is there, the rate is not.
    bool SettingsRefused() const { return m_settingsRefused; }
    // The device the last successful open reached, as the system named it
    // then; kept after a loss, so that a reopen can be held to it.
    const DeviceIdentity &Identity() const { return m_identity; }

signals:
    void OnComm();
    // The open port's device went away; the port has been closed.
    void OnLost();
    void OnSend(QByteArray &SendBytes);

private:
    void Poll();
    // One read from the port into the gathered bytes; how many came.
    int ReadChunk();
    // The port's library told of bytes or of a failing device.
    void PortEvent();
    // A port that is lost is closed, and the listeners told; true if it was.
    bool CheckLost();
    qint32 OpenLine();
    bool ConfigurePort();
    // The poll stops once no frame is pending and no port needs it.
    void StopPollIfIdle();

    SerialLib &m_lib;
    TickSource m_clock;
    QByteArray m_readChunk;
    quint32 m_lastRecvTick = 0;
    bool m_frameIdle = true;
    const qint32 m_frameGapMs = 100;
    QByteArray m_recvBuffer;
    qint32 m_dataLen = 0;
    // Each read of the gathering: when, and the gathered length after it.
    struct Arrival {
        quint32 tick;
        qint32 end;
    };
    QVector<Arrival> m_arrivals;
    bool m_received = false;
    LineSettings m_line;
    QPointer<cTimer> m_timer;
    bool m_opening = false;
    bool m_closeWhileOpening = false;
    bool m_settingsRefused = false;
    bool m_notified = false;
    DeviceIdentity m_identity;
};
