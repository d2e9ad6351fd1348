/*
 * Converts between baud rates and the position-based codes the serial libraries take: BaudToCode
 * searches the tables, which it fills on demand, while CodeToBaud indexes the constant array and
 * needs no filling first.
 */
#include "BaudTable.h"

QVector<QString> BaudRateTable;
QVector<qint16> BaudCodeTable;

namespace {
bool tablesReady = false;
constexpr qint32 kRates[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                             4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
} // namespace

void InitTables()
{
    if (tablesReady)
        return;
    tablesReady = true;
    BaudRateTable.clear();
    BaudCodeTable.clear();
    for (int i = 0; i < int(sizeof kRates / sizeof kRates[0]); ++i) {
        BaudRateTable.append(QString::number(kRates[i]));
        BaudCodeTable.append(static_cast<qint16>(i));
    }
}

qint32 BaudToCode(qint32 Baudrate)
{
    InitTables();
    for (int i = 0; i < BaudRateTable.size(); ++i) {
        // The rates are stored as text, so each row is parsed back for the comparison; 9600
        // matches row 12 and gives code 12.
        if (BaudRateTable[i].toLongLong() == Baudrate)
            return BaudCodeTable[i];
    }
    return -1;
}

qint32 CodeToBaud(int code)
{
    if (code < 0 || code >= int(sizeof kRates / sizeof kRates[0]))
        return 0;
    return kRates[code];
}
