#include "cAutoComm.h"
#include "FrameCodec.h"
void cAutoComm::InitComm(cComm &, cTimer &, const QByteArray &) {}
void cAutoComm::StartAutoDetect() {}
QString cAutoComm::GetHEXString(const QByteArray &bData) const { return ::GetHEXString(bData); }
