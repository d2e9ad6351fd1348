// Request buttons, SendHexCommand and the reply path of the main window.
#include "frmMain.h"

void frmMain::Command16_Click() {}
void frmMain::Command38_Click() {}
void frmMain::Command8_Click() {}
void frmMain::Command9_Click() {}
void frmMain::Command12_Click() {}
void frmMain::Command3_Click() {}
void frmMain::Command2_Click() {}
void frmMain::Command13_Click() {}
void frmMain::Command14_Click() {}
void frmMain::Command19_Click() {}
void frmMain::Command22_Click() {}
void frmMain::Command24_Click() {}
void frmMain::Command26_Click() {}
void frmMain::Command27_Click() {}
void frmMain::Command25_Click() {}
void frmMain::Command51_Click() {}
void frmMain::Command50_Click() {}
void frmMain::Command53_Click() {}
void frmMain::Command52_Click() {}
void frmMain::Command17_Click() {}
void frmMain::Command41_Click() {}
void frmMain::Command40_Click() {}
void frmMain::Command28_Click() {}
void frmMain::Command18_Click() {}
void frmMain::Command20_Click() {}
void frmMain::Command21_Click() {}
void frmMain::Command7_Click() {}
void frmMain::Command6_Click() {}
void frmMain::Command55_Click() {}
void frmMain::Command60_Click() {}
void frmMain::Command65_Click() {}
void frmMain::Command64_Click() {}
void frmMain::Command36_Click() {}
void frmMain::bt_Guard() {}
void frmMain::oComm_OnComm() {}
void frmMain::Timer1_Timer() {}
void frmMain::SendHexCommand(const QString &) {}
void frmMain::ProcessReply() {}
void frmMain::ListIndex_to_type(quint8, quint8 &) {}
void frmMain::byte_to_Integer(float &, quint8, quint8) {}
void frmMain::type_to_ListIndex(quint8, qint16 &) {}
void frmMain::connectRequestButtons() {}
