/*
 * Opens a COM port for overlapped work and issues event waits one after another, timing those that
 * the system ends unasked. The times come back sorted, so a caller can take the first, last and
 * middle as minimum, maximum and median.
 */
#include "CommWaits.h"

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <string>
#include <windows.h>

CommWaits tryCommWaits(int com, int count)
{
    CommWaits out;
    const std::wstring name = QStringLiteral("\\\\.\\COM%1").arg(com).toStdWString();
    // Share mode 0 makes the open fail while anyone else holds the port; `opened` then stays
    // false.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    out.opened = SetCommMask(h, EV_RXCHAR | EV_ERR);
    for (int i = 0; out.opened && i < count; ++i) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD events = 0;
        DWORD n = 0;
        QElapsedTimer t;
        t.start();
        ++out.tried;
        if (!WaitCommEvent(h, &events, &ov) && GetLastError() == ERROR_IO_PENDING) {
            const bool ended = WaitForSingleObject(ov.hEvent, 1000) == WAIT_OBJECT_0;
            const double ms = t.nsecsElapsed() / 1e6;
            if (!ended)
                CancelIoEx(h, &ov);
            // Blocks until the request is over, because the system still writes to `ov` and
            // `events`, which go out of scope with this pass.
            const BOOL ok = GetOverlappedResult(h, &ov, &n, TRUE);
            // Our own cancel also gives ERROR_OPERATION_ABORTED, so `ended` keeps those waits out.
            if (ended && !ok && GetLastError() == ERROR_OPERATION_ABORTED)
                out.endedByThemselvesMs << ms;
        }
        CloseHandle(ov.hEvent);
    }
    CloseHandle(h);
    std::sort(out.endedByThemselvesMs.begin(), out.endedByThemselvesMs.end());
    return out;
}
