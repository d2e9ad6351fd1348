// Qt's own texts follow the locale the environment names: each row starts
// this program again as a child with only that environment, and the child
// reports the OK button of the window's message box and the monitor's
// standard context menu. QLocale::system() is fixed once read, so a fresh
// process per locale is the only honest way to try the environment.
#include "FakeSerialLib.h"
#include "QtTranslations.h"
#include "TestEnv.h"
#include "frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char kProbeArg[] = "--probe";

// "复制(&C)\tCtrl+C" and "&Copy\tCtrl+C" both become the plain word.
QString plainActionText(QString text)
{
    text = text.section(QLatin1Char('\t'), 0, 0);
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    text.remove(QLatin1Char('&'));
    return text.trimmed();
}

// The child: the tool's start-up translation step, then the real window's
// message box and monitor. Prints the OK button's text on the first line and
// the context menu's entries, joined by '|', on the second.
int probe(int argc, char **argv)
{
    TestEnv::prepare();
    QApplication app(argc, argv);
    installQtTranslations();
    FakeSerialLib lib;
    frmMain w(lib);

    QString okText = QStringLiteral("<no box>");
    QTimer::singleShot(0, [&okText] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                okText = ok->text();
            box->accept();
        }
    });
    w.ShowMessage(QStringLiteral("串口未打开!"), QString(), QMessageBox::Information);

    QStringList entries;
    auto *monitor = w.findChild<QPlainTextEdit *>(QStringLiteral("txtMonitor"));
    if (monitor) {
        std::unique_ptr<QMenu> menu(monitor->createStandardContextMenu());
        for (const QAction *a : menu->actions())
            if (!a->isSeparator())
                entries << plainActionText(a->text());
    }
    std::fputs(qUtf8Printable(okText + QLatin1Char('\n') + entries.join(QLatin1Char('|')) + QLatin1Char('\n')), stdout);
    return 0;
}

} // namespace

class TestQtTranslations : public QObject {
    Q_OBJECT
private slots:
    void followsEnvironmentLocale_data()
    {
        QTest::addColumn<QStringList>("environment"); // NAME=value pairs
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("selectAll");
        QTest::newRow("LANG zh_CN") << QStringList{"LANG=zh_CN.UTF-8"} << "确定" << "复制" << "全选";
        QTest::newRow("LC_ALL zh_CN over LANG C")
            << QStringList{"LANG=C", "LC_ALL=zh_CN.UTF-8"} << "确定" << "复制" << "全选";
        QTest::newRow("LANG C") << QStringList{"LANG=C"} << "OK" << "Copy" << "Select All";
        QTest::newRow("LC_ALL C over LANG zh_CN") << QStringList{"LANG=zh_CN.UTF-8", "LC_ALL=C"} << "OK" << "Copy"
                                                  << "Select All";
        // Qt has no catalogue for Greek: its texts stay English.
        QTest::newRow("LANG el_GR, no catalogue") << QStringList{"LANG=el_GR.UTF-8"} << "OK" << "Copy" << "Select All";
    }
    void followsEnvironmentLocale()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, ok);
        QFETCH(QString, copy);
        QFETCH(QString, selectAll);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *var : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(QLatin1String(var));
        for (const QString &pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kProbeArg)});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.at(0), ok);
        const QStringList entries = lines.at(1).split(QLatin1Char('|'));
        QVERIFY2(entries.contains(copy), qPrintable(lines.at(1)));
        QVERIFY2(entries.contains(selectAll), qPrintable(lines.at(1)));
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kProbeArg) == 0)
        return probe(argc, argv);
    QCoreApplication app(argc, argv);
    TestQtTranslations t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_qttranslations.moc"
