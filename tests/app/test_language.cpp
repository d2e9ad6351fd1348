// The window in English and back in Chinese, switched while it is open: the
// fixed texts follow, what the user typed, chose or logged stays, Qt's own
// texts follow the choice, the choice is kept, and no English text is wider
// than its control.
#include "FakeSerialLib.h"
#include "ModuleRequests.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "UiLanguage.h"
#include "frmMain.h"
#include "frmSplash.h"
#include "frmTrend.h"
#include "ComboPopup.h"
#include "ui_frmMain.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QString kEn = QLatin1String(UiLanguage::kEnglish);
const QString kZh = QLatin1String(UiLanguage::kChinese);

// The monitor's last line.
QString lastLine(frmMain &w)
{
    QStringList lines = w.form()->txtMonitor->toPlainText().split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.value(lines.size() - 1);
}

// A text and the room its control gives it, both in pixels at the control's
// font.
struct Fit {
    QString control, text;
    int width, room;
};

QList<Fit> fits(QWidget *root)
{
    QList<Fit> out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        const QFontMetrics fm = w->fontMetrics();
        if (auto *b = qobject_cast<QPushButton *>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.rect = b->rect();
            opt.features = b->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            out << Fit{b->objectName(), b->text(), fm.horizontalAdvance(b->text()), room.width()};
        } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
            // The title sits inside the frame with the style's indent on each
            // side; what is left of the frame's width is its room.
            QStyleOptionGroupBox opt;
            opt.initFrom(g);
            opt.rect = g->rect();
            opt.text = QStringLiteral("x");
            opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            const int indent = label.left();
            out << Fit{g->objectName(), g->title(), fm.horizontalAdvance(g->title()), g->width() - 2 * indent};
        } else if (auto *l = qobject_cast<QLabel *>(w)) {
            if (!l->text().isEmpty() && !l->wordWrap())
                out << Fit{l->objectName(), l->text(), fm.horizontalAdvance(l->text()), l->contentsRect().width()};
        }
    }
    return out;
}

// A Chinese character: a text left in the other language.
bool hasHan(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// Every text the live window shows: controls, status, figures.
QStringList liveTexts(frmTrend *t)
{
    QStringList out{t->windowTitle(), t->StateText(), t->ChannelText(0), t->ChannelText(1)};
    for (QLabel *l : t->findChildren<QLabel *>())
        out << l->text();
    for (QPushButton *b : t->findChildren<QPushButton *>())
        out << b->text();
    for (QComboBox *c : t->findChildren<QComboBox *>())
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
    for (QDoubleSpinBox *d : t->findChildren<QDoubleSpinBox *>())
        out << d->suffix();
    return out;
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT

    FakeSerialLib lib;
    std::unique_ptr<frmMain> w;
    QStringList boxes; // caption | text

    Ui::frmMain *ui() { return w->form(); }

    // Installs code and lets the windows hear of it, as the event loop would.
    static void use(const QString &code)
    {
        QVERIFY(UiLanguage::apply(code));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() { TestEnv::prepare(); }
    void init()
    {
        TestEnv::resetSettings();
        UiLanguage::apply(QString());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        lib.paths = {{2, QStringLiteral("/dev/ttyUSB0")}};
        lib.refreshPorts();
        SioOpenError busy;
        busy.reason = SioOpenError::Busy;
        lib.openErrors[2] = busy;
        lib.sio_open(2);
        w = std::make_unique<frmMain>(lib);
        boxes.clear();
        w->setMessageHandler(
            [this](const QString &t, const QString &c, QMessageBox::Icon) { boxes << c + QLatin1Char('|') + t; });
        w->Load();
    }
    void cleanup()
    {
        w.reset();
        UiLanguage::apply(QString());
    }

    // A few texts of each kind, in each language, switched on the open window.
    void switchesAndBack_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("texts");
        // title, a button, a group, a tooltip, a label, the monitor's start,
        // the message box, an auto-find line, an open failure, a row message,
        // the menu's auto-find entry
        QTest::newRow("en") << kEn
                            << QStringList{"VK83 Setup WWW.HALVOREN.COM V1.1",
                                           "Get",
                                           "Analogue output",
                                           "Close the port first",
                                           "Channel",
                                           "This software does not support 43000 baud\nAuto-find needs one device on "
                                           "the line\n",
                                           "QT58 Setup|The port is not open!",
                                           "Trying: COM-3, baud rate = 9600",
                                           "Open failed: COM2 (/dev/ttyUSB0): in use by another program",
                                           "Please choose a channel first",
                                           "Auto-find"};
        const QStringList chinese{"VK83 调试软件 WWW.HALVOREN.COM V1.1",
                                  "读取",
                                  "模拟量输出设置",
                                  "请先关闭串口",
                                  "通道选择",
                                  "本软件不支持43000波特率\n自动查找功能只能接一个设备\n",
                                  "QT58调试软件|串口未打开!",
                                  "开始检测: COM-3, 波特率 = 9600",
                                  "打开失败: COM2 (/dev/ttyUSB0): 正被其他程序使用",
                                  "请先选择通道",
                                  "自动查找"};
        QTest::newRow("zh_CN") << kZh << chinese;
        QTest::newRow("none chosen") << QString() << chinese;
    }
    void switchesAndBack()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, texts);
        // Away and back, so that each row proves the switch on a live window.
        use(code == kEn ? kZh : kEn);
        use(code);
        QCOMPARE(UiLanguage::current(), code);
        QCOMPARE(w->windowTitle(), texts[0]);
        QCOMPARE(ui()->Command8->text(), texts[1]);
        QCOMPARE(ui()->Frame21->title(), texts[2]);
        QCOMPARE(ui()->Command1->toolTip(), texts[3]);
        QCOMPARE(ui()->Label1->text(), texts[4]);
        QCOMPARE(ui()->txtMonitor->toPlainText(), texts[5]);
        ui()->Command8->click(); // port closed
        QCOMPARE(boxes.value(boxes.size() - 1), texts[6]);
        w->oAC_StartDetect(3, 9600);
        QCOMPARE(lastLine(*w), texts[7]);
        QCOMPARE(w->OpenFailureText(2), texts[8]);
        QCOMPARE(Module::planRequest(Module::Button::Command51, {}).message, texts[9]);
        std::unique_ptr<QMenu> menu(w->MonitorMenu());
        QStringList entries;
        for (const QAction *a : menu->actions())
            entries << a->text();
        QVERIFY2(entries.contains(texts[10]), qPrintable(entries.join(QLatin1Char('|'))));
    }

    // Switching changes fixed texts only.
    void keepsWhatTheUserDid()
    {
        w->AppendMonitor(QStringLiteral("接收: \r\n01 03 04 00 FA 00 FB 5A 3B"));
        ui()->sensor_type->setCurrentIndex(2); // DAC_MODE is left unchosen
        ui()->just1->setText(QStringLiteral("1.5"));
        ui()->CH1->setText(QStringLiteral("25.0"));
        const QString monitor = ui()->txtMonitor->toPlainText();
        use(kEn);
        QCOMPARE(ui()->txtMonitor->toPlainText(), monitor);
        QCOMPARE(ui()->sensor_type->currentText(), QStringLiteral("K"));
        QCOMPARE(ui()->DAC_MODE->currentText(), QStringLiteral("Pick"));
        QCOMPARE(ui()->just1->text(), QStringLiteral("1.5"));
        QCOMPARE(ui()->CH1->text(), QStringLiteral("25.0"));
        QCOMPARE(ui()->Command8->text(), QStringLiteral("Get"));
        use(kZh);
        QCOMPARE(ui()->DAC_MODE->currentText(), QStringLiteral("请选择"));
        QCOMPARE(ui()->sensor_type->currentText(), QStringLiteral("K"));
    }

    // Once chosen, Qt's texts speak the window's language whatever the
    // system's locale; the window never mixes the two.
    void qtTextsFollowTheChoice_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("copy");
        QTest::newRow("en") << kEn << "Copy";
        QTest::newRow("zh_CN") << kZh << "复制";
    }
    void qtTextsFollowTheChoice()
    {
        QFETCH(QString, code);
        QFETCH(QString, copy);
        // The Windows build's tests run on Qt's own folder, which has no
        // catalogues; the installer and zip carry Debian's.
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (code != kEn && !QFile::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")))
            QSKIP(qPrintable(QStringLiteral("no qtbase_zh_CN.qm in ") + folder));
        use(code == kEn ? kZh : kEn);
        use(code);
        std::unique_ptr<QMenu> menu(ui()->txtMonitor->createStandardContextMenu());
        QStringList entries;
        for (const QAction *a : menu->actions()) {
            QString t = a->text().section(QLatin1Char('\t'), 0, 0);
            t.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
            entries << t.remove(QLatin1Char('&')).trimmed();
        }
        QVERIFY2(entries.contains(copy), qPrintable(entries.join(QLatin1Char('|'))));
    }

    // The menu's choice is kept for the next start; --lang and a hand-edited
    // file cannot name a language there is none of.
    void choiceIsKept()
    {
        QCOMPARE(UiLanguage::stored(), QString());
        // The entries the language menu shows checked.
        const auto checkedLanguages = [this] {
            std::unique_ptr<QMenu> menu(w->MonitorMenu());
            QStringList checked;
            for (QAction *a : menu->actions())
                if (a->menu() && a->text() == UiLanguage::kMenuTitle)
                    for (QAction *l : a->menu()->actions())
                        if (l->isChecked())
                            checked << l->text();
            return checked;
        };
        // None chosen: the window speaks Chinese, and the menu says so.
        QCOMPARE(checkedLanguages(), QStringList{QStringLiteral("简体中文")});
        std::unique_ptr<QMenu> menu(w->MonitorMenu());
        QMenu *languages = nullptr;
        for (QAction *a : menu->actions())
            if (a->menu() && a->text() == UiLanguage::kMenuTitle)
                languages = a->menu();
        QVERIFY(languages);
        QAction *english = nullptr;
        for (QAction *a : languages->actions())
            if (a->text() == QLatin1String("English"))
                english = a;
        QVERIFY(english);
        QVERIFY(!english->isChecked());
        english->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCOMPARE(ui()->Command8->text(), QStringLiteral("Get"));
        QCOMPARE(SettingsStore::GetSetting(QStringLiteral("Config"), QStringLiteral("Language")), kEn);
        QCOMPARE(UiLanguage::stored(), kEn);
        QCOMPARE(checkedLanguages(), QStringList{QStringLiteral("English")});
        QVERIFY(UiLanguage::choose(QLatin1String(UiLanguage::kChinese)));
        QCOMPARE(checkedLanguages(), QStringList{QStringLiteral("简体中文")});
        QVERIFY(UiLanguage::choose(kEn));

        SettingsStore::SaveSetting(QStringLiteral("Config"), QStringLiteral("Language"), QStringLiteral("fr"));
        QCOMPARE(UiLanguage::stored(), QString());
        QVERIFY(!UiLanguage::choose(QStringLiteral("fr")));
        QCOMPARE(SettingsStore::GetSetting(QStringLiteral("Config"), QStringLiteral("Language")), QStringLiteral("fr"));
    }

    // What loading the English catalogue and retranslating the open window
    // costs, printed for the record (nothing is judged on time here).
    void switchCostFigure()
    {
        QElapsedTimer t;
        t.start();
        QVERIFY(UiLanguage::apply(kEn));
        const qint64 loadNs = t.nsecsElapsed();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        const qint64 totalNs = t.nsecsElapsed();
        QCOMPARE(ui()->Command8->text(), QStringLiteral("Get"));
        qInfo("FIGURE: English catalogue loaded in %.2f ms, the window retranslated in %.2f ms more",
              double(loadNs) / 1e6, double(totalNs - loadNs) / 1e6);
    }

    // The live window switched while it shows a state (the port closed, a
    // gap with its reason) and while paused: every text follows, both ways.
    void liveWindowFollowsTheSwitch()
    {
        frmTrend *t = w->ShowLiveWindow();
        QVERIFY(t);
        QVERIFY(QTest::qWaitFor([&] { return t->live().state() == cLiveRead::State::PortClosed; }, 3000));
        QPushButton *pause = nullptr;
        for (QPushButton *b : t->findChildren<QPushButton *>())
            if (b->text() == t->PauseText())
                pause = b;
        QVERIFY(pause);
        auto *interval = t->findChild<QDoubleSpinBox *>();
        QVERIFY(interval);

        struct Want {
            QString code, state, channel, pause, paused, suffix;
        };
        const QList<Want> steps{
            {kZh, "串口未打开，打开后继续", "CH1: 串口未打开 (最新)", "暂停", "继续", " 秒"},
            {kEn, "Port not open; goes on once it is open", "CH1: Port not open (newest)", "Pause", "Resume", " s"},
            {kZh, "串口未打开，打开后继续", "CH1: 串口未打开 (最新)", "暂停", "继续", " 秒"},
        };
        for (const Want &want : steps) {
            use(want.code);
            const QString where = want.code + QLatin1String(": ");
            QVERIFY2(t->StateText().startsWith(want.state), qPrintable(where + t->StateText()));
            QCOMPARE(t->ChannelText(0), want.channel);
            QCOMPARE(t->PauseText(), want.pause);
            QCOMPARE(interval->suffix(), want.suffix);
            if (want.code == kEn)
                for (const QString &text : liveTexts(t))
                    QVERIFY2(!hasHan(text), qPrintable(where + text));
            else
                QVERIFY2(!t->StateText().contains(QLatin1String("Port")), qPrintable(where + t->StateText()));

            // Paused with a value shown: the button says what a press does,
            // the figures that they stand still.
            TrendSample s;
            s.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
            s.ch[0] = TrendReading::of(25.5);
            s.ch[1] = TrendReading::of(24.0);
            t->chart()->append(s);
            pause->click();
            QCOMPARE(t->PauseText(), want.paused);
            const QString frozen = want.code == kEn ? QStringLiteral("shown, frozen: min 25.5")
                                                    : QStringLiteral("图中 (已冻结): 最小 25.5");
            QVERIFY2(t->ChannelText(0).contains(frozen), qPrintable(where + t->ChannelText(0)));
            QVERIFY2(t->ChannelText(0).startsWith(QStringLiteral("CH1: 25.5 °C ")),
                     qPrintable(where + t->ChannelText(0)));
            pause->click();
            QCOMPARE(t->PauseText(), want.pause);
            QVERIFY2(!t->ChannelText(0).contains(frozen), qPrintable(where + t->ChannelText(0)));
            t->series().clear();
            t->series().append([] {
                TrendSample gap;
                gap.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
                gap.ch[0] = gap.ch[1] = TrendReading::none(QStringLiteral("串口未打开"));
                return gap;
            }());
        }

        // The saved picture's caption: the span's date, the channels and
        // their figures as the window shows them.
        TrendSample s;
        s.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
        s.ch[0] = TrendReading::of(25.5);
        s.ch[1] = TrendReading::of(24.0);
        t->chart()->append(s);
        pause->click();
        const QStringList caption = t->ImageCaption();
        QCOMPARE(caption.size(), 3);
        const auto [t0, t1] = t->chart()->visibleSpan();
        QVERIFY2(caption[0].contains(
                     QDateTime::fromMSecsSinceEpoch(t0).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                 qPrintable(caption[0]));
        QCOMPARE(caption[1], t->ChannelText(0));
        QCOMPARE(caption[2], t->ChannelText(1));
        QVERIFY(caption[1].startsWith(QStringLiteral("CH1: 25.5 °C")) &&
                caption[1].contains(QStringLiteral("最小 25.5")));
        QVERIFY(caption[2].startsWith(QStringLiteral("CH2: 24.0 °C")));
        pause->click();
    }

    // The main window's lists in both languages: each opens at least as wide
    // as its widest entry needs while the box keeps its place and size; the
    // prompt and each chosen entry show from their start and fit the box's
    // text room. The figures print the tightest of each.
    void listsOpenWideAndFit()
    {
        w->show();
        QStringList over;
        for (const QString &code : {kZh, kEn, kZh}) {
            use(code);
            QString widest, tightest;
            int widestNeed = 0, tightestSpare = INT_MAX, cut = 0;
            for (QComboBox *box : w->findChildren<QComboBox *>()) {
                if (box->count() == 0)
                    continue;
                const QRect place = box->geometry();
                box->showPopup();
                QWidget *list = box->view()->window();
                QVERIFY(list->isVisible());
                const int need = ComboPopup::widestEntry(box);
                const int open = box->view()->viewport()->width();
                if (open < need)
                    over << QStringLiteral("%1 open %2 px for %3").arg(box->objectName()).arg(open).arg(need);
                if (need > widestNeed) {
                    widestNeed = need;
                    widest = QStringLiteral("%1: widest entry %2 px, open list %3 px, box %4 px")
                                 .arg(box->objectName())
                                 .arg(need)
                                 .arg(open)
                                 .arg(box->width());
                }
                box->hidePopup();
                QCOMPARE(box->geometry(), place);
                if (!box->isEditable())
                    continue;
                // The prompt, then every entry chosen: from its start, and
                // whole in the field, or (wider than the whole field) whole
                // in the box's tip.
                QLineEdit *edit = box->lineEdit();
                const QMargins margins = edit->textMargins();
                const int room = edit->contentsRect().width() - margins.left() - margins.right() - 4;
                for (int i = -1; i < box->count(); ++i) {
                    if (i >= 0)
                        box->setCurrentIndex(i);
                    const QString text = edit->text();
                    QCOMPARE(edit->cursorPosition(), 0);
                    const int width = edit->fontMetrics().horizontalAdvance(text);
                    if (i >= 0 && width > edit->width()) {
                        QCOMPARE(box->toolTip(), text);
                        ++cut;
                        continue;
                    }
                    if (width > room)
                        over << code + QStringLiteral(" %1 \"%2\": %3 px in %4")
                                           .arg(box->objectName(), text)
                                           .arg(width)
                                           .arg(room);
                    if (room - width < tightestSpare) {
                        tightestSpare = room - width;
                        tightest =
                            QStringLiteral("%1 \"%2\" %3 px in %4").arg(box->objectName(), text).arg(width).arg(room);
                    }
                }
                box->setCurrentIndex(-1);
                box->setEditText(frmMain::EditListPrompt());
            }
            qInfo("FIGURE: %s lists: %s; tightest shown text: %s; %d chosen entries wider than their box's field "
                  "(whole in its tip)",
                  qPrintable(code), qPrintable(widest), qPrintable(tightest), cut);
        }
        QVERIFY2(over.isEmpty(), qPrintable(over.join(QLatin1Char('\n'))));
    }

    // Every English text fits its control at the window's fonts; the figures
    // print the tightest fit of each language.
    void englishFits()
    {
        w->show();
        frmSplash splash([]() -> QWidget * { return nullptr; });
        // The tightest fit is looked for among the texts each language has
        // of its own (the link and "CLR" are the same in both).
        QMap<QString, QString> chinese;
        for (const QString &code : {kZh, kEn}) {
            use(code);
            QList<Fit> all = fits(w.get()) + fits(&splash);
            QVERIFY(all.size() > 40);
            const Fit *tightest = nullptr;
            QStringList over;
            for (const Fit &f : all) {
                if (code == kZh)
                    chinese.insert(f.control, f.text);
                const bool own = code == kZh || chinese.value(f.control) != f.text;
                if (own && (!tightest || f.room - f.width < tightest->room - tightest->width))
                    tightest = &f;
                if (f.width > f.room)
                    over << QStringLiteral("%1 \"%2\": %3 px in %4").arg(f.control, f.text).arg(f.width).arg(f.room);
            }
            qInfo("FIGURE: %s, tightest text: %s \"%s\" %d px in %d (%d to spare); %d of %d too wide", qPrintable(code),
                  qPrintable(tightest->control), qPrintable(tightest->text), tightest->width, tightest->room,
                  tightest->room - tightest->width, int(over.size()), int(all.size()));
            if (code == kEn)
                QVERIFY2(over.isEmpty(), qPrintable(over.join(QLatin1Char('\n'))));
        }
    }
};

QTEST_MAIN(TestLanguage)
#include "test_language.moc"
