#pragma once
// Waits for a COM port's events made straight with the system's calls, as a
// yardstick for what the serial library finds on the same port.

#include <QVector>

struct CommWaits {
    bool opened = false;
    int tried = 0;
    // Waits that ended with ERROR_OPERATION_ABORTED though nothing was sent
    // and nothing cancelled them, and after how long (ms, in order).
    QVector<double> endedByThemselvesMs;
};

// Tries `count` overlapped waits for EV_RXCHAR | EV_ERR on COMn, each given a
// second to end; one that does not is cancelled.
CommWaits tryCommWaits(int com, int count);
