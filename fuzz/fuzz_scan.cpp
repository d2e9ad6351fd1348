// The scanner fed any bytes at any point of a scan: which ports open, when
// bytes arrive and what they are. The scan must end, close its port and
// report only ports it tried.

#include "FakeSerialLib.h"
#include "VirtualTime.h"
#include "cAutoComm.h"
#include "cComm.h"
#include "cTimer.h"

#include "FrameCodec.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static int argc = 1;
    static char arg0[] = "fuzz_scan";
    static char *argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);

    FakeSerialLib lib;
    lib.logOnly = {QStringLiteral("none")};
    const quint16 mask = quint16(data[0] | (data[1] << 8));
    for (int p = 1; p <= 16; ++p)
        if (mask & (1u << (p - 1)))
            lib.openable.insert(p);

    VirtualTime vt;
    cTimer poll;
    cTimer timer1;
    vt.attach(poll);
    vt.attach(timer1);
    cComm comm(lib, vt.clock());
    comm.InitObject(poll);

    auto scanner = std::make_shared<cAutoComm>();
    scanner->setYield([] {});
    bool done = false;
    int answers = 0;
    QObject::connect(scanner.get(), &cAutoComm::RecvData, [&](QByteArray &, bool &isContinue) {
        ++answers;
        isContinue = (answers % 3) != 0; // sometimes go on scanning
    });
    QObject::connect(scanner.get(), &cAutoComm::StartDetect, [&](qint32 port, qint32) {
        if (port < 1 || port > 16)
            abort();
    });
    QObject::connect(scanner.get(), &cAutoComm::AllOK, [&] {
        done = true;
        scanner.reset(); // the window drops its scanner here
    });
    scanner->InitComm(comm, timer1, BuildFrame(QStringLiteral("00 03 00 00 00 05")));
    scanner->StartAutoDetect();

    // Steps: a pause (x7 ms), a length, the bytes, pushed to whatever port is open.
    size_t pos = 2;
    while (!done && pos + 2 <= size) {
        vt.advance(7u * data[pos]);
        const size_t len = qMin<size_t>(data[pos + 1], size - pos - 2);
        for (int p : lib.openNow)
            lib.incoming[p].append(reinterpret_cast<const char *>(data + pos + 2), int(len));
        pos += 2 + len;
    }
    // Every port at every rate with nothing more arriving ends well within this.
    for (int i = 0; i < 2000 && !done; ++i)
        vt.advance(100);
    if (!done || !lib.openNow.isEmpty())
        abort();
    return 0;
}
