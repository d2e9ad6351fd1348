#pragma once
#include <QByteArray>
#include <QObject>

class cComm;
class cTimer;

class cAutoComm : public QObject {
    Q_OBJECT
public:
    void InitComm(cComm &oFrmComm, cTimer &oFrmTimer, const QByteArray &arrSendBuff);
    void StartAutoDetect();
    qint32 ComPort() const { return 0; }
    QString GetHEXString(const QByteArray &bData) const;

signals:
    void RecvData(QByteArray &outData, bool &isContinue);
    void StartDetect(qint32 CurCommPort, qint32 CurBaudrate);
    void EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK);
    void AllOK();
};
