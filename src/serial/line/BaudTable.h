#pragma once
#include <QString>
#include <QVector>

// Every line rate the programs name, written once: the serial library's rate
// codes, the rates of the module's baud register and the auto-find list all
// come from lineRates().

// What a PC's serial line can do with a rate.
enum class HostUse {
    Open,       // a PC port runs at it
    ModuleOnly, // the module may be set to it, but no PC port opens it
    Never,      // no host line runs at it; the module must not be set to it
};

struct LineRate {
    qint32 bps;
    HostUse host;
    bool module; // the module's baud register holds it; its code there is its place among these
    // libmodbus sets it; for an old rate it does not know it would run the
    // line at 9600 without saying so.
    bool libmodbus = true;
};

// In ascending order.
const QVector<LineRate> &lineRates();

// The library's rate codes: row i of the table has code i.
extern QVector<QString> BaudRateTable;
extern QVector<qint16> BaudCodeTable;

// Fills both tables on the first call of the process; later calls do nothing.
void InitTables();

// Code of the first row whose rate equals Baudrate; -1 when none does.
qint32 BaudToCode(qint32 Baudrate);

// Rate in bit/s for a code, or 0 for a code outside the table.
qint32 CodeToBaud(int code);
