#pragma once
#include <QString>
#include <QVector>

// The library's rate codes: row i of the table has code i.
extern QVector<QString> BaudRateTable;
extern QVector<qint16> BaudCodeTable;

// Fills both tables on the first call of the process; later calls do nothing.
void InitTables();

// Code of the first row whose rate equals Baudrate; -1 when none does.
qint32 BaudToCode(qint32 Baudrate);

// Rate in bit/s for a code, or 0 for a code outside the table.
qint32 CodeToBaud(int code);
