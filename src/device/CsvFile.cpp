#include "CsvFile.h"

namespace Module {

QByteArray systemCsv(const QByteArray &text, bool first)
{
    QByteArray out;
    if (first && kSystemCsv.byteOrderMark)
        out = kByteOrderMark;
    if (qstrcmp(kSystemCsv.lineEnd, "\n") == 0)
        return out + text;
    return out + QByteArray(text).replace('\n', kSystemCsv.lineEnd);
}

QByteArray csvLineText(QByteArray line, bool first)
{
    if (first && line.startsWith(kByteOrderMark))
        line.remove(0, int(qstrlen(kByteOrderMark)));
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace Module
