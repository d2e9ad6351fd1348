#pragma once
// The serial library's line-setting codes (parity | data bits | stop bits,
// and flow control), and the one decoder every back end reads them with.

namespace SioCode {
constexpr int ParityNone = 0;
constexpr int ParityOdd = 8;
constexpr int ParityEven = 24;
constexpr int ParityMark = 40;
constexpr int ParitySpace = 56;
constexpr int Bits8 = 3;
constexpr int StopBits1 = 0;
constexpr int StopBits2 = 4;
constexpr int FlowHardware = 3;
constexpr int FlowSoftware = 12;
} // namespace SioCode

struct LineMode {
    enum class Parity { None, Odd, Even, Mark, Space };
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;

    // The settings a mode code names; false for a parity code that names none.
    static bool decode(int mode, LineMode &out);
    // The mode code of eight data bits with parity 'N', 'O' or 'E' and 1 or 2 stop bits.
    static int encode(char parity, int stopBits);
};
