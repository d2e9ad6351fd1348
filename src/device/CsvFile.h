#pragma once
// Sample tables (the trend's CSV, vk83ctl watch --csv) as the system's own
// spreadsheet programs open them: on Windows with a UTF-8 byte order mark
// first (without it Excel reads the Chinese reasons in the ANSI code page)
// and CR LF line ends; elsewhere plain UTF-8 with LF. One file per system
// (system/CsvFile_*.cpp) holds the convention.

#include <QByteArray>

namespace Module {

struct CsvConvention {
    const char *lineEnd;
    bool byteOrderMark;
};
extern const CsvConvention kSystemCsv;

constexpr const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Text whose lines end in '\n' as the system's CSV files hold it; first:
// these are the file's first bytes, where the byte order mark goes.
QByteArray systemCsv(const QByteArray &text, bool first);
// A line read from such a file without its end (and, on the first line, the
// byte order mark); what a file of either convention holds.
QByteArray csvLineText(QByteArray line, bool first);

} // namespace Module
