// Auto-find: the button and the handlers of the scanner's events.
#include "frmMain.h"

#include "ui_frmMain.h"
#include "FrameCodec.h"
#include "RememberedLine.h"
#include "cAutoComm.h"
#include "ModuleRegisters.h"
#include "cComm.h"
#include "cPortOwner.h"
#include "cPortWatch.h"

namespace {
const QString kProbeRequest = QStringLiteral("00 03 00 00 00 05"); // read five registers from address 0
const int kReplySettleAfterScanMs = 300;
} // namespace

void frmMain::Command1_Click()
{
    ui->CH1->setText(QStringLiteral(" "));
    ui->bt->setCurrentIndex(0);
    ui->just1->setText(QStringLiteral(" "));
    ui->fhGPRSaddr->setText(QStringLiteral(" "));

    ui->Command1->setEnabled(false);
    ReplyKind = Module::Reply::AutoFind;
    // The scan holds the line from its first attempt to its end: an exchange
    // in progress ends first, requests made meanwhile wait for the scan.
    cPortOwner::Exchange scan;
    scan.asker = cPortOwner::Asker::Scanner;
    scan.start = [this] { StartScan(); };
    m_owner->Submit(std::move(scan));
}

void frmMain::StartScan()
{
    const QByteArray probe = BuildFrame(kProbeRequest);
    // An adapter plugged in since the list was built is scanned too: the
    // scan closes the port anyway, so list afresh first.
    oComm->CloseComm();
    RebuildPortList(false);
    oWatch->setPaused(true);

    oAC = std::make_shared<cAutoComm>();
    connect(oAC.get(), &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect, Qt::DirectConnection);
    connect(oAC.get(), &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect, Qt::DirectConnection);
    connect(oAC.get(), &cAutoComm::RecvData, this, &frmMain::oAC_RecvData, Qt::DirectConnection);
    connect(oAC.get(), &cAutoComm::AllOK, this, &frmMain::oAC_AllOK, Qt::DirectConnection);
    oAC->InitComm(*oComm, Timer1, probe);
    oAC->StartAutoDetect();
}

void frmMain::oAC_StartDetect(qint32 CurCommPort, qint32 CurBaudrate)
{
    // A raw network port passes bytes at the rate set on its server: the scan
    // tries it once, waiting as long as for the slowest rate.
    if (m_lib.sio_rateFixed(CurCommPort)) {
        AppendMonitor(tr("开始检测: COM-%1 (%2), %3")
                          .arg(CurCommPort)
                          .arg(m_lib.sio_devicePath(CurCommPort), tr("波特率由服务器设定, 只检测一次")));
        return;
    }
    AppendMonitor(tr("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
}

void frmMain::oAC_EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK)
{
    if (m_lib.sio_rateFixed(CurCommPort)) {
        AppendMonitor(tr("完成检测: COM-%1, 波特率由服务器设定, %2")
                          .arg(CurCommPort)
                          .arg(isOK ? tr("通讯正常") : tr("通讯超时")));
        return;
    }
    AppendMonitor(tr("完成检测: COM-%1, 波特率 = %2, %3")
                      .arg(CurCommPort)
                      .arg(CurBaudrate)
                      .arg(isOK ? tr("通讯正常") : tr("通讯超时")));
}

void frmMain::oAC_RecvData(QByteArray &outData, bool &isContinue)
{
    AppendMonitor(tr("收到: \r\n    ") + oAC->GetHEXString(outData));
    isContinue = false;
    // "打开" on this port uses the rate the module answered at.
    m_ratePort = oAC->ComPort();
    // A raw network port's rate is the server's: any rate opens it alike.
    m_rate = m_lib.sio_rateFixed(oAC->ComPort()) ? RememberedLine::kDefaultRate : oAC->Baudrate();
    const int entry = ui->ComboPort->findData(oAC->ComPort());
    if (entry >= 0)
        ui->ComboPort->setCurrentIndex(entry);
}

void frmMain::oAC_AllOK()
{
    AppendMonitor(tr("检测完成!"));
    oWatch->setPaused(false);
    // The scanner is still inside its tick; it holds itself until that ends.
    oAC.reset();
    ui->Command1->setEnabled(true);
    // The scan left the port closed; the panel and the settle time follow.
    SetButtonState();
    Timer1.setInterval(kReplySettleAfterScanMs);
    // The line is free again: requests made during the scan, and the live
    // cycle, take their turns.
    m_owner->Finish(cPortOwner::Asker::Scanner);
}
