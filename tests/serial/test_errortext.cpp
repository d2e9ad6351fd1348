// Error numbers in the words of the table they come from: the system's own
// calls' (GetLastError on Windows), the C library's errno, and the Winsock
// codes that libraries leave in errno on Windows. On Windows the first two
// tables share numbers that mean different things (errno 138, ETIMEDOUT,
// given to the system's table reads as a drive error).
#include "PortSystem.h"
#include "SystemError.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

using Code = PortSystem::ErrorCode;
Q_DECLARE_METATYPE(PortSystem::ErrorCode::Source)

namespace {
QString cText(int n)
{
    return QString::fromLocal8Bit(std::strerror(n));
}
} // namespace

class TestErrorText : public QObject {
    Q_OBJECT
private slots:
    void texts_data()
    {
        QTest::addColumn<Code::Source>("source");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("text"); // the problem's words; empty: a reason of its own says it
        QTest::newRow("C library: timed out")
            << Code::CLibrary << ETIMEDOUT << int(PortProblem::Other) << cText(ETIMEDOUT);
        QTest::newRow("C library: no such file") << Code::CLibrary << ENOENT << int(PortProblem::Missing) << "";
        QTest::newRow("C library: I/O error, a pulled adapter")
            << Code::CLibrary << EIO << int(PortProblem::Lost) << "";
        QTest::newRow("C library: busy") << Code::CLibrary << EBUSY << int(PortProblem::Busy) << "";
        QTest::newRow("C library: bad argument")
            << Code::CLibrary << EINVAL << int(PortProblem::Other) << cText(EINVAL);
#ifdef Q_OS_WIN
        QTest::newRow("system: access denied, a held port") << Code::System << 5 << int(PortProblem::Busy) << "";
        QTest::newRow("system: file not found") << Code::System << 2 << int(PortProblem::Missing) << "";
        QTest::newRow("system: bad command, a pulled adapter") << Code::System << 22 << int(PortProblem::Lost) << "";
#endif
    }
    void texts()
    {
        QFETCH(Code::Source, source);
        QFETCH(int, number);
        QFETCH(int, reason);
        QFETCH(QString, text);
        const Code code{source, number};
        // A device that is there (elsewhere a missing one is missing whatever the number says).
        const QString device = PortSystem::kNumbersNameDevices ? QStringLiteral("COM3") : QStringLiteral("/dev/null");
        const PortProblem p = PortSystem::explainFailure(device, code);
        QCOMPARE(int(p.reason), reason);
        QCOMPARE(p.systemText, text);
        QVERIFY(!PortSystem::errorText(code).isEmpty());
        if (source == Code::CLibrary) {
            QCOMPARE(PortSystem::errorText(code), cText(number));
            QCOMPARE(Console::systemErrorText(number), cText(number));
        }
    }

    // The same number in the two tables of Windows: each in its own words.
    void tablesApart()
    {
#ifdef Q_OS_WIN
        for (const int n : {ETIMEDOUT, EIO, ENOENT}) {
            const QString c = PortSystem::errorText({Code::CLibrary, n});
            const QString system = PortSystem::errorText({Code::System, n});
            QVERIFY2(c != system, qPrintable(QStringLiteral("%1: %2").arg(n).arg(c)));
        }
        QCOMPARE(PortSystem::explainFailure(QStringLiteral("COM3"), Code{Code::System, ETIMEDOUT}).systemText,
                 PortSystem::errorText({Code::System, ETIMEDOUT}));
        // Winsock's codes are the system's, wherever a library left them.
        constexpr int kRefused = 10061; // WSAECONNREFUSED
        QCOMPARE(PortSystem::errorText({Code::CLibrary, kRefused}), PortSystem::errorText({Code::System, kRefused}));
        QCOMPARE(Console::systemErrorText(kRefused), PortSystem::errorText({Code::System, kRefused}));
        QVERIFY(PortSystem::isErrno({Code::CLibrary, ECONNRESET}, ECONNRESET));
        QVERIFY(!PortSystem::isErrno({Code::System, ECONNRESET}, ECONNRESET));
#else
        QCOMPARE(PortSystem::errorText({Code::System, ETIMEDOUT}), PortSystem::errorText({Code::CLibrary, ETIMEDOUT}));
        QCOMPARE(PortSystem::errorText({Code::System, ETIMEDOUT}), QStringLiteral("Connection timed out"));
        QVERIFY(PortSystem::isErrno({Code::System, ECONNRESET}, ECONNRESET));
#endif
    }
};

QTEST_GUILESS_MAIN(TestErrorText)
#include "test_errortext.moc"
