// Soak: many request/reply cycles against the simulated module through the
// real serial layer, reads and writes of every kind. Every reply must be
// handled and decoded right, and the resident memory must stay flat apart
// from the monitor text's own growth.
//
// The settle timer is shortened to 5 ms; the 50 ms poll and the 100 ms frame
// gap of the serial port object stay, so a cycle takes about 200 ms. The
// default count fits a few minutes; VK83_SOAK_CYCLES=10000 runs the full soak.

#include "FrameCodec.h"
#include "LiveWindow.h"
#include "cPortOwner.h"
#include "ui_frmMain.h"
#include "SimProcess.h"
#include "TestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>
#include <functional>

namespace {

// Tenths as the window writes them: 25, 25.3, -0.5.
QString tenths(int t)
{
    const int a = qAbs(t);
    QString s = (t < 0 ? QStringLiteral("-") : QString()) + QString::number(a / 10);
    if (a % 10)
        s += QLatin1Char('.') + QString::number(a % 10);
    return s;
}

struct Step {
    QString button;
    QStringList inputs;   // set before the press
    QStringList expected; // fields after the reply; empty for an acknowledgement
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

} // namespace

class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(SimProcess::prepareSuite(), qPrintable(SimProcess::executable())); }

    void soak()
    {
        const int cycles = qEnvironmentVariableIntValue("VK83_SOAK_CYCLES") > 0
                               ? qEnvironmentVariableIntValue("VK83_SOAK_CYCLES")
                               : 1200;
        SimProcess sim;
        QVERIFY2(sim.start({QStringLiteral("--no-drift"), QStringLiteral("--set"), QStringLiteral("0x21=12345")}),
                 qPrintable(sim.errorString()));
        LiveWindow lw;
        QVERIFY(lw.open(1));
        lw.w.Timer1.setInterval(5);

        QByteArray lastSent;
        // The buttons' requests; the read of the module's number after its
        // first answer is the port owner's own.
        QObject::connect(lw.w.oComm.get(), &cComm::OnSend, &lw.w, [&](QByteArray &f) {
            if (lw.w.Owner().holds(cPortOwner::Asker::Window))
                lastSent = f;
        });

        // One round: each write followed by the read of what it wrote, so the
        // module's state is known at every step; values change every round.
        auto round = [](int r) {
            const int a = (r * 37) % 256 - 128, b = (r * 53) % 256 - 128;
            const int ch = r % 2;
            const QString dac = ch ? QStringLiteral("DACch=CH2") : QStringLiteral("DACch=CH1");
            const int hi = (r * 7919) % 65536 - 32768, lo = (r * 104729) % 65536 - 32768, fs = (r * 31) % 2001 - 1000;
            static const QStringList types{"PT100", "PT1000", "K", "J", "R", "S", "T", "E", "B", "N", "RES"};
            static const QStringList modes{"0~20MA/0~10V", "4~20MA/2~10V"};
            static const QStringList stops{"1.0", "1.5", "2.0"};
            static const QStringList parities{"NONE", "ODD", "EVEN"};
            const QString type = types[r % types.size()], mode = modes[(r / 2) % 2], stop = stops[r % 3],
                          parity = parities[(r + 1) % 3];
            return QVector<Step>{
                {"Command3", {"just1=" + tenths(a)}, {}},
                {"Command2", {}, {"just1=" + tenths(a)}},
                {"Command13", {"just2=" + tenths(b)}, {}},
                {"Command14", {}, {"just2=" + tenths(b)}},
                {"Command19", {"just1=" + tenths(b), "just2=" + tenths(a)}, {}},
                {"Command22", {}, {"just1=" + tenths(b), "just2=" + tenths(a)}},
                // A channel reads its sensor plus its offset.
                {"Command8", {}, {"CH1=" + tenths(253 + b)}},
                {"Command9", {}, {"CH2=" + tenths(248 + a)}},
                {"Command12", {}, {"CH1=" + tenths(253 + b), "CH2=" + tenths(248 + a)}},
                {"Command25", {}, {"NtcTemp=29.1"}},
                {"Command51", {dac, "ADCOUT1_H=" + tenths(hi)}, {}},
                {"Command50", {}, {"ADCOUT1_H=" + tenths(hi)}},
                {"Command53", {dac, "ADCOUT1_L=" + tenths(lo)}, {}},
                {"Command52", {}, {"ADCOUT1_L=" + tenths(lo)}},
                {"Command28", {dac, "DAC_FULL=" + QString::number(fs)}, {}},
                {"Command18", {}, {"DAC_FULL=" + tenths(fs)}},
                {"Command41", {dac, "DAC_MODE=" + mode}, {}},
                {"Command40", {}, {"DAC_MODE=" + mode}},
                {"Command17", {dac, "DACOUTDATA=" + QString::number(r % 4001)}, {}},
                {"Command26", {"sensor_type=" + type}, {}},
                {"Command27", {}, {"sensor_type=" + type}},
                {"Command64", {"usart_stop=" + stop}, {}},
                {"Command65", {}, {"usart_stop=" + stop}},
                {"Command60", {"usart_PS=" + parity}, {}},
                {"Command55", {}, {"usart_PS=" + parity}},
                {"Command36", {}, {"random_ID=12345"}},
                {"Command21", {"fhGPRSaddr=1"}, {}},
                {"Command20", {}, {}},
                {"Command6", {"bt=9600"}, {}},
                {"Command7", {}, {}},
                {"Command16", {}, {}},
                {"Command38", {}, {}},
            };
        };

        const int markAt = qMax(1, qMin(1000, cycles / 10));
        qint64 rssMark = 0, monitorMark = 0;
        int blockMark = 0;
        int lost = 0, wrong = 0, done = 0;
        QStringList firstErrors;
        QElapsedTimer wall;
        wall.start();
        for (int r = 0; done < cycles; ++r) {
            for (const Step &s : round(r)) {
                if (done == cycles)
                    break;
                if (!lw.setInputs(s.inputs)) {
                    QFAIL(qPrintable(QStringLiteral("cannot set %1").arg(s.inputs.join(QLatin1Char(' ')))));
                }
                QString error;
                if (!lw.press(s.button, 3000)) {
                    ++lost;
                    error = QStringLiteral("no reply");
                } else if (!CheckCRC(lw.w.RecvBytes, qint16(lw.w.RecvBytes.size())) || (lw.w.RecvBytes.at(1) & 0x80)) {
                    error = QStringLiteral("bad reply %1").arg(GetHEXString(lw.w.RecvBytes));
                } else if (s.expected.isEmpty()) {
                    // Acknowledgements: a single write is echoed, the multiple
                    // write answers with its head; reads of kinds not decoded
                    // answer with one register.
                    const QByteArray &req = lastSent;
                    QByteArray want;
                    if (req.at(1) == 0x06)
                        want = req;
                    else if (req.at(1) == 0x10)
                        want = BuildFrame(GetHEXString(req.left(6)));
                    if (!want.isEmpty() ? lw.w.RecvBytes != want : lw.w.RecvBytes.size() != 7)
                        error = QStringLiteral("acknowledgement %1 to %2")
                                    .arg(GetHEXString(lw.w.RecvBytes), GetHEXString(req));
                } else {
                    error = lw.mismatches(s.expected).join(QStringLiteral("; "));
                }
                if (!error.isEmpty()) {
                    if (error != QLatin1String("no reply"))
                        ++wrong;
                    if (firstErrors.size() < 5)
                        firstErrors << QStringLiteral("cycle %1 %2: %3").arg(done).arg(s.button, error);
                }
                if (lw.boxes.size()) {
                    firstErrors << QStringLiteral("message: %1").arg(lw.boxes.join(QLatin1Char('|')));
                    lw.boxes.clear();
                    ++wrong;
                }
                ++done;
                if (done == markAt) {
                    rssMark = ProcStats::residentBytes();
                    monitorMark = lw.ui()->txtMonitor->document()->characterCount();
                    blockMark = lw.ui()->txtMonitor->document()->blockCount();
                }
                if (done % 1000 == 0)
                    qInfo("%d cycles, %.0f ms a cycle, resident %.1f MiB", done, double(wall.elapsed()) / done,
                          ProcStats::residentBytes() / 1048576.0);
            }
        }
        const qint64 ms = wall.elapsed();
        const qint64 rssEnd = ProcStats::residentBytes();
        const qint64 monitorChars = lw.ui()->txtMonitor->document()->characterCount();
        const int blocks = lw.ui()->txtMonitor->document()->blockCount();
        const double growthMiB = double(rssEnd - rssMark) / 1048576.0;
        // The pane's own cost of the lines added since the mark: the same
        // lines appended the same way to a pane of the same kind, measured
        // after the run so that the run's memory is already counted.
        double monitorMiB = 0.0;
        {
            QStringList added;
            const QTextDocument *doc = lw.ui()->txtMonitor->document();
            for (QTextBlock b = doc->findBlockByNumber(blockMark); b.isValid(); b = b.next())
                added << b.text();
            QPlainTextEdit pane;
            pane.setUndoRedoEnabled(false);
            pane.resize(lw.ui()->txtMonitor->size());
            pane.show();
            const auto append = [&pane](const QString &line) {
                QTextCursor cursor(pane.document());
                cursor.movePosition(QTextCursor::End);
                cursor.insertText(line + QLatin1Char('\n'));
                pane.setTextCursor(cursor);
                pane.ensureCursorVisible();
            };
            // A few lines first, so that the pane's one-off setup is not counted.
            for (int i = 0; i < qMin(200, int(added.size())); ++i)
                append(added.at(i));
            QCoreApplication::processEvents();
            const qint64 before = ProcStats::residentBytes();
            for (const QString &line : added)
                append(line);
            QCoreApplication::processEvents();
            monitorMiB = double(ProcStats::residentBytes() - before) / 1048576.0;
        }
        qInfo("soak: %d cycles in %.1f s (%.1f ms a cycle), %d lost, %d wrong", done, ms / 1000.0, double(ms) / done,
              lost, wrong);
        qInfo("resident after %d cycles %.1f MiB, at the end %.1f MiB: growth %.2f MiB; monitor text grew by %lld "
              "characters "
              "(the same lines cost a pane %.2f MiB; %d lines in all)",
              markAt, rssMark / 1048576.0, rssEnd / 1048576.0, growthMiB, monitorChars - monitorMark, monitorMiB,
              blocks);
        QVERIFY2(firstErrors.isEmpty(), qPrintable(firstErrors.join(QLatin1Char('\n'))));
        QCOMPARE(lost, 0);
        QCOMPARE(wrong, 0);
        if (kUnderAsan)
            qInfo("memory bound not checked: AddressSanitizer keeps freed memory in quarantine");
        else
            QVERIFY2(growthMiB <= 5.0 + monitorMiB, "resident memory grew beyond the monitor text's own growth");
        QVERIFY(sim.stop());
    }
};

int main(int argc, char *argv[])
{
    // A full soak runs far longer than QtTest's default five minutes a function.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    QApplication app(argc, argv);
    TestSoak tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_soak.moc"
