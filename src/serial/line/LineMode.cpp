#include "LineMode.h"

namespace {
constexpr int kParityMask = 0x38;
constexpr int kDataBitsMask = 3;
constexpr int kFewestDataBits = 5;
} // namespace

bool LineMode::decode(int mode, LineMode &out)
{
    switch (mode & kParityMask) {
    case SioCode::ParityNone: out.parity = Parity::None; break;
    case SioCode::ParityOdd: out.parity = Parity::Odd; break;
    case SioCode::ParityEven: out.parity = Parity::Even; break;
    case SioCode::ParityMark: out.parity = Parity::Mark; break;
    case SioCode::ParitySpace: out.parity = Parity::Space; break;
    default: return false;
    }
    out.dataBits = kFewestDataBits + (mode & kDataBitsMask);
    out.stopBits = (mode & SioCode::StopBits2) ? 2 : 1;
    return true;
}

int LineMode::encode(char parity, int stopBits)
{
    const int p = parity == 'E' ? SioCode::ParityEven : parity == 'O' ? SioCode::ParityOdd : SioCode::ParityNone;
    return p | SioCode::Bits8 | (stopBits == 2 ? SioCode::StopBits2 : SioCode::StopBits1);
}
