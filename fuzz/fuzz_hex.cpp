// Hex-text parser and frame builder with any text and delimiter. The first
// byte picks the delimiter; the rest is the text (as UTF-8 or as Latin-1).

#include "FrameCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const delimiters[] = {" ", ",", "  ", "0", ":", "\t"};
    const QString delimiter = QString::fromLatin1(delimiters[data[0] % 6]);
    const QByteArray raw(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const QString text = (data[0] & 0x80) ? QString::fromLatin1(raw) : QString::fromUtf8(raw);

    try {
        const QByteArray bytes = GetByteArrForHexString(text, delimiter);
        // What parses must print back to the same bytes.
        if (GetByteArrForHexString(GetHEXString(bytes), QStringLiteral(" ")) != bytes)
            abort();
    } catch (const CodecError &) {
    }
    try {
        const QByteArray frame = BuildFrame(text);
        if (frame.size() < 2 || !CheckCRC(frame, qint16(qMin<qsizetype>(frame.size(), 0x7FFF))))
            if (frame.size() >= 3 && frame.size() <= 0x7FFF)
                abort();
    } catch (const CodecError &) {
    }
    try {
        ParseLongList(text);
    } catch (const CodecError &) {
    }
    return 0;
}
