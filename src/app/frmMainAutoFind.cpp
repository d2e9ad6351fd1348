// Auto-find: the button and the handlers of the scanner's events.
#include "frmMain.h"
#include "cAutoComm.h"

void frmMain::Command1_Click() {}
void frmMain::oAC_StartDetect(qint32, qint32) {}
void frmMain::oAC_EndDetect(qint32, qint32, bool) {}
void frmMain::oAC_RecvData(QByteArray &, bool &) {}
void frmMain::oAC_AllOK() {}
