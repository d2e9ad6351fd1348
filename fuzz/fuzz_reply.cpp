// Any bytes, arriving in any chunks, with any awaited reply kind, through
// the path a reply takes in the window: the serial port object gathers
// them, a frame end is reported, the gates check them, the rules decode them.

#include "FakeSerialLib.h"
#include "ModuleReplies.h"
#include "VirtualTime.h"
#include "cComm.h"
#include "cTimer.h"

#include <QCoreApplication>
#include <QLocale>
#include <cstdint>
#include <cstdlib>

namespace {
const qint32 kKinds[] = {0, 2, 3, 4, 6, 8, 9, 10, 11, 21, 22, 29, 30, 31, 32, 35, 36, 50, 51, -1, 7, 1000};

void checkUpdates(const QVector<Module::FieldUpdate> &updates, const QLocale &locale)
{
    for (const Module::FieldUpdate &u : updates) {
        if (u.index < -1)
            abort();
        if (!u.text.isEmpty() && u.text != QStringLiteral("错误")) {
            bool ok = false;
            locale.toDouble(u.text, &ok);
            if (!ok)
                abort(); // a field must show a number or the fault mark
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static int argc = 1;
    static char arg0[] = "fuzz_reply";
    static char *argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);

    const qint32 kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    const QLocale locale = (data[0] & 0x80) ? QLocale(QLocale::German) : QLocale::c();

    FakeSerialLib lib;
    lib.openable = {1};
    VirtualTime vt;
    cTimer poll;
    vt.attach(poll);
    cComm comm(lib, vt.clock());
    comm.InitObject(poll);
    if (comm.OpenComm(1, 9600, 0, 0) != 0)
        abort();

    float replyValue = 0.0f;
    QObject::connect(&comm, &cComm::OnComm, [&] {
        const QByteArray bytes = comm.GetData();
        if (!Module::replyPassesGates(bytes))
            return;
        checkUpdates(Module::decodeReply(kind, bytes, replyValue, locale), locale);
    });

    // Then chunks: a length byte, a pause byte (in poll ticks), the bytes.
    size_t pos = 1;
    while (pos + 2 <= size) {
        const size_t len = qMin<size_t>(data[pos], size - pos - 2);
        const int pauseTicks = data[pos + 1] % 8;
        lib.incoming[1].append(reinterpret_cast<const char *>(data + pos + 2), int(len));
        vt.advance(50u * quint32(pauseTicks + 1));
        pos += 2 + len;
    }
    vt.advance(400);
    return 0;
}
