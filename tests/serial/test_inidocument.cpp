// The settings file's reading and its changes in place.
#include "IniDocument.h"

#include <QtTest>

// Checks what IniDocument gives back from given bytes and how it edits them, with files held in
// memory only. Qt Test runs each slot ending in _data first, then calls the slot of the same name
// once per row, where QFETCH takes the columns by name. The reading rows also require an unedited
// document to return its exact bytes; the change rows compare the whole file, so an edit that
// disturbs a neighbouring line fails too.
class TestIniDocument : public QObject {
    Q_OBJECT
private slots:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // "<none>" for a key that is not there
        // Shared by most rows below. It has CR LF line ends, so a carriage return left on a value
        // would fail the comparisons, and it holds com10 and COM10 as one key written twice.
        const QByteArray ports = "[Ports]\r\n"
                                 "COM9=\\\\.\\COM12\r\n"
                                 "COM5=tcp://192.168.1.50:4001      ; raw: bytes pass unchanged\r\n"
                                 "; COM6=rfc2217://192.168.1.50:4002\r\n"
                                 "COM7 = /dev/serial/by-id/usb-FTDI#2 # pinned\r\n"
                                 "COM8=\" padded ; \"  ; quoted\r\n"
                                 "com10=first\r\n"
                                 "COM10=second\r\n"
                                 "COM11=;nothing\r\n"
                                 "[Config]\r\n"
                                 "ComPort=3\r\n";
        // In C++ escapes both sides stand for \\.\COM12: the parser must not treat a backslash as
        // an escape.
        QTest::newRow("device name, backslashes as written") << ports << "Ports" << "COM9" << "\\\\.\\COM12";
        QTest::newRow("comment after a value") << ports << "Ports" << "COM5" << "tcp://192.168.1.50:4001";
        QTest::newRow("commented-out key") << ports << "Ports" << "COM6" << "<none>";
        // The # in FTDI#2 follows no space and stays in the value; the one after a space starts
        // the comment.
        QTest::newRow("spaces around =, # inside") << ports << "Ports" << "COM7" << "/dev/serial/by-id/usb-FTDI#2";
        // Quotes keep the outer spaces and the semicolon, which would otherwise be trimmed or
        // start a comment.
        QTest::newRow("quoted") << ports << "Ports" << "COM8" << " padded ; ";
        QTest::newRow("first of equal keys, any case") << ports << "ports" << "COM10" << "first";
        QTest::newRow("empty with a comment") << ports << "Ports" << "COM11" << "";
        QTest::newRow("other section") << ports << "CONFIG" << "comport" << "3";
        QTest::newRow("key of another section") << ports << "Config" << "COM9" << "<none>";
        // The mark must be skipped before the header is matched, or the section would not be
        // found, yet toBytes() has to return it.
        QTest::newRow("byte order mark, UTF-8") << QByteArray("\xEF\xBB\xBF[Config]\nName=窑炉 7\n") << "Config"
                                                << "Name" << QString::fromUtf8("窑炉 7");
        QTest::newRow("no line end at the end") << QByteArray("[A]\nk=v") << "A" << "k" << "v";
        QTest::newRow("empty file") << QByteArray() << "A" << "k" << "<none>";
    }
    void reads()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const IniDocument doc = IniDocument::parse(file);
        // Tells a key with an empty value from a missing one: COM11 is contained with "", while
        // the commented-out COM6 is not contained.
        QCOMPARE(doc.contains(section, key), value != QLatin1String("<none>"));
        QCOMPARE(doc.value(section, key, QStringLiteral("<none>")), value);
        // What is only read is written back byte for byte.
        QCOMPARE(doc.toBytes(), file);
    }

    void sectionAndUnreadLines()
    {
        const IniDocument doc =
            IniDocument::parse("[Ports]\nCOM3=/dev/ttyUSB0\nCOM9\n[Ports\ncom3=again\n=x\n[Other]\nCOM4=/dev/x\n"
                               "[ports]\nCOM5=tcp://h:1\n");
        const QMap<QString, QString> ports = doc.section(QStringLiteral("Ports"));
        QCOMPARE(ports.keys(), QStringList({"COM3", "COM5"}));
        QCOMPARE(ports.value("COM3"), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(doc.unreadLines(QStringLiteral("Ports")), QStringList({"3: COM9", "4: [Ports", "6: =x"}));
        QVERIFY(doc.unreadLines(QStringLiteral("Other")).isEmpty());
    }

    void changes_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("op"); // "set S K V" or "remove S K"
        QTest::addColumn<QByteArray>("after");
        const QByteArray user = "; my line 7\n"
                                "[Config]\n"
                                "ComPort=3   ; the kiln\n"
                                "Extra=kept\n"
                                "\n"
                                "# ports below\n"
                                "[Ports]\n"
                                "; COM9=\\\\.\\COM12\n";
        QTest::newRow("value in place, comment kept")
            << user << "set Config ComPort 12"
            << QByteArray("; my line 7\n[Config]\nComPort=12   ; the kiln\nExtra=kept\n\n# ports below\n[Ports]\n"
                          "; COM9=\\\\.\\COM12\n");
        // The key goes below Extra=kept, not below the blank line that separates the next section.
        QTest::newRow("new key after the section's last key")
            << user << "set Config BaudRate 9600"
            << QByteArray("; my line 7\n[Config]\nComPort=3   ; the kiln\nExtra=kept\nBaudRate=9600\n\n# ports below\n"
                          "[Ports]\n; COM9=\\\\.\\COM12\n");
        // With no key to follow, the new line goes directly under the header, above the comment.
        QTest::newRow("new key in a section of comments only")
            << user << "set Ports COM7 /dev/pts/4"
            << QByteArray("; my line 7\n[Config]\nComPort=3   ; the kiln\nExtra=kept\n\n# ports below\n[Ports]\n"
                          "COM7=/dev/pts/4\n; COM9=\\\\.\\COM12\n");
        QTest::newRow("new section at the end")
            << user << "set Trend Window 600" << user + QByteArray("\n[Trend]\nWindow=600\n");
        QTest::newRow("remove one line") << user << "remove Config Extra"
                                         << QByteArray("; my line 7\n[Config]\nComPort=3   ; the kiln\n\n# ports "
                                                       "below\n[Ports]\n"
                                                       "; COM9=\\\\.\\COM12\n");
        // The names differ only in case and the value is equal, so setValue must return false and
        // leave the bytes alone.
        QTest::newRow("same value: unchanged") << user << "set config comport 3" << user;
        QTest::newRow("CR LF kept") << QByteArray("[Config]\r\nComPort=3\r\n") << "set Config BaudRate 19200"
                                    << QByteArray("[Config]\r\nComPort=3\r\nBaudRate=19200\r\n");
        QTest::newRow("key's spelling kept")
            << QByteArray("[config]\ncomport = 3\n") << "set Config ComPort 4" << QByteArray("[config]\ncomport = 4\n");
        // A space is added between the new value and the comment, which stood directly after the
        // equals sign.
        QTest::newRow("empty value before a comment")
            << QByteArray("[Config]\nLanguage=; none yet\n") << "set Config Language en"
            << QByteArray("[Config]\nLanguage=en ; none yet\n");
        // Written bare, the semicolon after the space would start a comment and the value would
        // read back as x.
        QTest::newRow("value that needs quotes")
            << QByteArray("[A]\nk=1\n") << "set A k x ;y" << QByteArray("[A]\nk=\"x ;y\"\n");
        // The old last line must be ended first, or the result would be k=1j=2.
        QTest::newRow("last line without a line end")
            << QByteArray("[A]\nk=1") << "set A j 2" << QByteArray("[A]\nk=1\nj=2\n");
        QTest::newRow("byte order mark kept")
            << QByteArray("\xEF\xBB\xBF[A]\r\nk=1\r\n") << "set A k 2" << QByteArray("\xEF\xBB\xBF[A]\r\nk=2\r\n");
    }
    void changes()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, op);
        QFETCH(QByteArray, after);
        IniDocument doc = IniDocument::parse(before);
        // Splitting at each space also cuts values, so the words from index 3 on are joined again:
        // "set A k x ;y" gives the value "x ;y".
        const QStringList w = op.split(QLatin1Char(' '));
        const bool changed = w[0] == QLatin1String("set") ? doc.setValue(w[1], w[2], w.mid(3).join(QLatin1Char(' ')))
                                                          : doc.remove(w[1], w[2]);
        QCOMPARE(doc.toBytes(), after);
        // The returned flag must match whether the bytes differ, in both directions.
        QCOMPARE(changed, before != after);
        // Reading the result afresh proves that quoting and spacing bring back the exact value.
        if (w[0] == QLatin1String("set"))
            QCOMPARE(IniDocument::parse(doc.toBytes()).value(w[1], w[2]), w.mid(3).join(QLatin1Char(' ')));
    }

    void newFileTakesTheGivenLineEnd()
    {
        // An empty file has no line end to copy, so the second argument decides it.
        IniDocument doc = IniDocument::parse(QByteArray(), "\r\n");
        doc.setValue(QStringLiteral("Config"), QStringLiteral("ComPort"), QStringLiteral("1"));
        // The first call creates [Config] without a blank line before it, as nothing precedes it;
        // this one must reuse that section.
        doc.setValue(QStringLiteral("Config"), QStringLiteral("BaudRate"), QStringLiteral("9600"));
        QCOMPARE(doc.toBytes(), QByteArray("[Config]\r\nComPort=1\r\nBaudRate=9600\r\n"));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestIniDocument)
#include "test_inidocument.moc"
