#pragma once
// Time on the wire of a serial line, from its settings: one formula for
// auto-find and vk83ctl.

#include <QtGlobal>

namespace LineTiming {

constexpr int kStartBits = 1;
// The module's characters carry eight data bits.
constexpr int kDataBits = 8;
constexpr qint64 kMicrosecondsPerSecond = 1000000;

// Bits one character takes: the start bit, the data bits, a parity bit
// unless there is none, and the stop bits.
constexpr int characterBits(int dataBits, bool parity, int stopBits)
{
    return kStartBits + dataBits + (parity ? 1 : 0) + stopBits;
}

// Microseconds that count characters of characterBits bits take at rate.
constexpr qint64 wireMicroseconds(int count, int characterBits, int rate)
{
    return qint64(count) * characterBits * kMicrosecondsPerSecond / rate;
}

// The silence that ends a frame on the line: 3.5 characters, fixed at
// 1.75 ms above 19200 (the modules' own rule), in whole microseconds.
constexpr int kFixedSilenceAbove = 19200;
constexpr qint64 kFixedSilenceMicroseconds = 1750;
constexpr qint64 frameSilenceMicroseconds(int characterBits, int rate)
{
    return rate > kFixedSilenceAbove ? kFixedSilenceMicroseconds : (wireMicroseconds(35, characterBits, rate) + 9) / 10;
}

} // namespace LineTiming
