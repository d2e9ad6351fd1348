// The main window offscreen, on the recording serial library: its controls,
// the port panel, the remembered port, the monitor pane and the keyboard.
#include "FakeSerialLib.h"
#include "PortMap.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "UiHelpers.h"
#include "cComm.h"
#include "frmMain.h"
#include "frmTrend.h"
#include "ui_frmMain.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Control {
    const char *name;
    const char *kind;
    const char *parent;
    const char *text; // caption, initial text, or edit text of a list
    QRect place;      // pixels, relative to the parent
    double points;
    bool bold;
    const char *toolTip;
    int tab; // -1: takes no focus
    bool hidden;
    bool editable;
    const char *items; // list items joined by '|'
};

const Control kControls[] = {
    {"Label5", "QLabel", "frmMain", "VK83 调试软件", {112, 8, 348, 41}, 27.75, true, "", -1, false, false, ""},
    {"Command16",
     "QPushButton",
     "frmMain",
     "进入调试模式",
     {256, 56, 89, 33},
     9.0,
     false,
     "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1",
     58,
     false,
     false,
     ""},
    {"Command38", "QPushButton", "frmMain", "退出调试模式", {368, 56, 89, 33}, 9.0, false, "", 57, false, false, ""},
    {"Frame1", "QGroupBox", "frmMain", "通迅口", {8, 8, 94, 73}, 9.0, false, "", -1, false, false, ""},
    {"Frame3", "QGroupBox", "frmMain", "实时温度(℃)", {10, 96, 209, 117}, 10.5, false, "", -1, false, false, ""},
    {"Frame2",
     "QGroupBox",
     "frmMain",
     "偏移值设置",
     {8, 224, 225, 117},
     10.5,
     false,
     "(-12.8-12.7)",
     -1,
     false,
     false,
     ""},
    {"Frame4",
     "QGroupBox",
     "frmMain",
     "传感器类型设置",
     {8, 352, 209, 60},
     10.5,
     false,
     "(-12.8-12.7)",
     -1,
     false,
     false,
     ""},
    {"Frame6", "QGroupBox", "frmMain", "模块温度", {240, 336, 209, 57}, 10.5, false, "", -1, false, false, ""},
    {"Frame21", "QGroupBox", "frmMain", "模拟量输出设置", {240, 96, 225, 217}, 10.5, false, "", -1, false, false, ""},
    {"Command23", "QPushButton", "frmMain", "CLR", {376, 456, 55, 22}, 14.25, false, "", 48, false, false, ""},
    {"txtMonitor",
     "QPlainTextEdit",
     "frmMain",
     "本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n",
     {8, 472, 449, 107},
     9.0,
     false,
     "",
     0,
     false,
     false,
     ""},
    {"ComboPort", "QComboBox", "Frame1", "", {8, 16, 81, 20}, 9.0, false, "", 13, false, false, ""},
    {"cmdOpenPort", "QPushButton", "Frame1", "打开", {48, 40, 39, 23}, 9.0, false, "", 12, false, false, ""},
    {"cmdClosePort", "QPushButton", "Frame1", "关闭", {8, 40, 37, 23}, 9.0, false, "", 11, false, false, ""},
    {"Command1",
     "QPushButton",
     "Frame1",
     "自动查找",
     {272, 15, 97, 49},
     14.25,
     false,
     "请先关闭串口",
     23,
     false,
     false,
     ""},
    {"CH1", "QLineEdit", "Frame3", "", {7, 21, 113, 25}, 14.25, false, "传感器探测到的温度", 21, false, false, ""},
    {"Command8", "QPushButton", "Frame3", "读取", {135, 21, 57, 25}, 14.25, false, "", 22, false, false, ""},
    {"CH2", "QLineEdit", "Frame3", "", {6, 51, 113, 25}, 14.25, false, "传感器探测到的温度", 25, false, false, ""},
    {"Command9", "QPushButton", "Frame3", "读取", {134, 51, 57, 25}, 14.25, false, "", 24, false, false, ""},
    {"Command12", "QPushButton", "Frame3", "读取所有", {45, 84, 111, 25}, 10.5, false, "", 26, false, false, ""},
    {"Command3", "QPushButton", "Frame2", "设置", {8, 24, 57, 25}, 14.25, false, "", 17, false, false, ""},
    {"just1",
     "QLineEdit",
     "Frame2",
     "0",
     {72, 24, 81, 25},
     14.25,
     false,
     "设置范围为(-12.8~12.7)",
     15,
     false,
     false,
     ""},
    {"Command2", "QPushButton", "Frame2", "读取", {160, 24, 57, 25}, 14.25, false, "", 16, false, false, ""},
    {"Command13", "QPushButton", "Frame2", "设置", {9, 54, 57, 25}, 14.25, false, "", 27, false, false, ""},
    {"just2",
     "QLineEdit",
     "Frame2",
     "0",
     {73, 54, 80, 25},
     14.25,
     false,
     "设置范围为(-12.8~12.7)",
     29,
     false,
     false,
     ""},
    {"Command14", "QPushButton", "Frame2", "读取", {160, 54, 57, 25}, 14.25, false, "", 28, false, false, ""},
    {"Command19", "QPushButton", "Frame2", "设置所有", {9, 84, 90, 25}, 10.5, false, "", 30, false, false, ""},
    {"Command22", "QPushButton", "Frame2", "读取所有", {120, 84, 93, 25}, 10.5, false, "", 31, false, false, ""},
    {"Command24", "QPushButton", "Frame2", "Reset", {156, 0, 52, 22}, 9.0, false, "", 32, false, false, ""},
    {"Command26", "QPushButton", "Frame4", "设置", {9, 24, 49, 25}, 14.25, false, "", 36, false, false, ""},
    {"sensor_type",
     "QComboBox",
     "Frame4",
     "请选择",
     {66, 24, 73, 22},
     10.5,
     false,
     "根据不同模块选择类型",
     34,
     false,
     true,
     "PT100|PT1000|K|J|R|S|T|E|B|N|RES"},
    {"Command27", "QPushButton", "Frame4", "读取", {144, 24, 50, 25}, 14.25, false, "", 35, false, false, ""},
    {"NtcTemp",
     "QLineEdit",
     "Frame6",
     "0",
     {16, 24, 113, 25},
     14.25,
     false,
     "模块内部自身的温度，也是热电偶冷端温度",
     39,
     false,
     false,
     ""},
    {"Command25", "QPushButton", "Frame6", "读取", {144, 24, 57, 25}, 14.25, false, "", 38, false, false, ""},
    {"Label1", "QLabel", "Frame21", "通道选择", {16, 24, 73, 17}, 10.5, false, "", -1, false, false, ""},
    {"DACch", "QComboBox", "Frame21", "", {88, 24, 81, 22}, 10.5, false, "", 60, false, false, "CH1|CH2"},
    {"Command51", "QPushButton", "Frame21", "DAC上限设置", {8, 56, 89, 25}, 10.5, false, "", 64, false, false, ""},
    {"ADCOUT1_H", "QLineEdit", "Frame21", "", {104, 56, 57, 25}, 14.25, false, "-3276.8~3276.7", 66, false, false, ""},
    {"Command50", "QPushButton", "Frame21", "读取", {168, 56, 49, 25}, 10.5, false, "", 65, false, false, ""},
    {"Command53", "QPushButton", "Frame21", "DAC下限设置", {8, 88, 89, 25}, 10.5, false, "", 61, false, false, ""},
    {"ADCOUT1_L", "QLineEdit", "Frame21", "", {104, 88, 57, 25}, 14.25, false, "-3276.8~3276.7", 63, false, false, ""},
    {"Command52", "QPushButton", "Frame21", "读取", {168, 88, 49, 25}, 10.5, false, "", 62, false, false, ""},
    {"Command17", "QPushButton", "Frame21", "DAC输出值设置", {8, 120, 121, 25}, 10.5, false, "", 69, false, false, ""},
    {"DACOUTDATA", "QLineEdit", "Frame21", "", {136, 120, 81, 25}, 14.25, false, "0~4000", 68, false, false, ""},
    {"Command41", "QPushButton", "Frame21", "设置输出模式", {8, 152, 89, 25}, 9.0, false, "", 70, false, false, ""},
    {"DAC_MODE",
     "QComboBox",
     "Frame21",
     "请选择",
     {104, 152, 65, 22},
     10.5,
     false,
     "",
     72,
     false,
     true,
     "0~20MA/0~10V|4~20MA/2~10V"},
    {"Command40", "QPushButton", "Frame21", "读取", {176, 152, 42, 25}, 10.5, false, "", 71, false, false, ""},
    {"Command28", "QPushButton", "Frame21", "DAC满量程修正", {8, 184, 89, 25}, 9.0, false, "", 75, false, false, ""},
    {"DAC_FULL", "QLineEdit", "Frame21", "", {104, 184, 57, 25}, 14.25, false, "-3276.8~3276.7", 73, false, false, ""},
    {"Command18", "QPushButton", "Frame21", "读取", {168, 184, 49, 25}, 10.5, false, "", 74, false, false, ""},
    {"Frame5", "QGroupBox", "frmMain", "站地址设置", {786, 328, 209, 65}, 10.5, false, "", -1, true, false, ""},
    {"Command21", "QPushButton", "Frame5", "设置", {8, 24, 57, 25}, 14.25, false, "", 4, false, false, ""},
    {"fhGPRSaddr", "QLineEdit", "Frame5", "1", {72, 24, 57, 25}, 14.25, false, "", 9, false, false, ""},
    {"Command20", "QPushButton", "Frame5", "读取", {144, 24, 57, 25}, 14.25, false, "", 5, false, false, ""},
    {"Frame7", "QGroupBox", "frmMain", "波特率", {1008, 328, 209, 65}, 10.5, false, "", -1, true, false, ""},
    {"Command6", "QPushButton", "Frame7", "设置", {8, 24, 49, 25}, 14.25, false, "", 7, false, false, ""},
    {"bt",
     "QComboBox",
     "Frame7",
     "",
     {64, 24, 81, 22},
     10.5,
     false,
     "PC端不支持43000",
     10,
     false,
     false,
     "300|600|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200"},
    {"Command7", "QPushButton", "Frame7", "读取", {152, 24, 49, 25}, 14.25, false, "", 8, false, false, ""},
    {"Frame8", "QGroupBox", "frmMain", "ID", {784, 464, 209, 61}, 10.5, false, "", -1, true, false, ""},
    {"random_ID", "QLineEdit", "Frame8", "", {7, 24, 113, 25}, 14.25, false, "硬件随机编号", 53, false, false, ""},
    {"Command36", "QPushButton", "Frame8", "读取", {135, 24, 57, 25}, 14.25, false, "", 52, false, false, ""},
    {"Frame15", "QGroupBox", "frmMain", "地址", {808, 192, 65, 54}, 10.5, false, "", -1, true, false, ""},
    {"Slaveaddr",
     "QLineEdit",
     "Frame15",
     "0",
     {7, 21, 49, 25},
     14.25,
     false,
     "需要配置的设备的站地址",
     50,
     false,
     false,
     ""},
    {"Frame23", "QGroupBox", "frmMain", "校验", {1008, 400, 209, 59}, 10.5, false, "", -1, true, false, ""},
    {"Command60", "QPushButton", "Frame23", "设置", {8, 24, 49, 25}, 14.25, false, "", 45, false, false, ""},
    {"usart_PS", "QComboBox", "Frame23", "", {64, 24, 81, 22}, 10.5, false, "", 47, false, false, "NONE|ODD|EVEN"},
    {"Command55", "QPushButton", "Frame23", "读取", {152, 24, 49, 25}, 14.25, false, "", 46, false, false, ""},
    {"Frame24", "QGroupBox", "frmMain", "停止位", {784, 400, 209, 57}, 10.5, false, "", -1, true, false, ""},
    {"Command64", "QPushButton", "Frame24", "设置", {8, 24, 49, 25}, 14.25, false, "", 43, false, false, ""},
    {"usart_stop",
     "QComboBox",
     "Frame24",
     "",
     {64, 24, 81, 22},
     10.5,
     false,
     "PC端不支持1.5，可使用2.0停止位测试",
     41,
     false,
     false,
     "1.0|1.5|2.0"},
    {"Command65", "QPushButton", "Frame24", "读取", {152, 24, 49, 25}, 14.25, false, "", 42, false, false, ""},
};

const Control *row(const QString &name)
{
    for (const Control &c : kControls)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

struct Box {
    QString text, caption;
    QMessageBox::Icon icon;
};

} // namespace

class TestFrmMain : public QObject {
    Q_OBJECT

    FakeSerialLib *lib = nullptr;
    frmMain *w = nullptr;
    QList<Box> boxes;

    Ui::frmMain *ui() { return w->form(); }

    // A window on ports {1, 3} (or those given), loaded.
    void makeWindow(QSet<int> openable = {1, 3})
    {
        lib = new FakeSerialLib;
        lib->openable = openable;
        w = new frmMain(*lib);
        boxes.clear();
        w->setMessageHandler(
            [this](const QString &t, const QString &c, QMessageBox::Icon i) { boxes << Box{t, c, i}; });
        w->Load();
    }

private slots:
    void initTestCase()
    {
        TestEnv::prepare();
        TestEnv::resetSettings();
    }
    void init() { TestEnv::resetSettings(); }
    void cleanup()
    {
        delete w;
        w = nullptr;
        delete lib;
        lib = nullptr;
    }

    void window()
    {
        makeWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("VK83 调试软件 WWW.HALVOREN.COM V1.1"));
        QCOMPARE(w->size(), QSize(485, 588));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        const Qt::WindowFlags f = w->windowFlags();
        QVERIFY(f & Qt::WindowCloseButtonHint);
        QVERIFY(!(f & Qt::WindowMinimizeButtonHint) && !(f & Qt::WindowMaximizeButtonHint));
        QVERIFY(!w->windowIcon().pixmap(24, 24).isNull());
        QCOMPARE(w->font().pointSizeF(), 14.25);
        QCOMPARE(w->font().families().value(0), QStringLiteral("SimSun"));
        QCOMPARE(w->font().families().value(1), QStringLiteral("Noto Serif CJK SC"));
        QCOMPARE(ui()->Label5->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(ui()->Label5->alignment() & Qt::AlignHCenter);
        QCOMPARE(ui()->txtMonitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    // A window opens inside the screen's available area, however the main
    // window is placed; its size is kept when it fits.
    void placeInside_data()
    {
        QTest::addColumn<QRect>("mainFrame");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1280, 984); // 1280 x 1024 less a taskbar
        QTest::newRow("main window centred")
            << QRect(397, 198, 487, 620) << QSize(798, 580) << screen << QRect(242, 218, 798, 580);
        QTest::newRow("main window near the bottom right")
            << QRect(700, 300, 487, 620) << QSize(798, 580) << screen << QRect(482, 320, 798, 580);
        QTest::newRow("main window partly off screen at the top left")
            << QRect(-300, -200, 487, 620) << QSize(798, 580) << screen << QRect(0, 0, 798, 580);
        QTest::newRow("a second screen to the left") << QRect(-1500, 100, 487, 620) << QSize(798, 580)
                                                     << QRect(-1920, 0, 1920, 1040) << QRect(-1655, 120, 798, 580);
        QTest::newRow("a screen smaller than the window")
            << QRect(0, 0, 487, 620) << QSize(798, 580) << QRect(0, 0, 640, 440) << QRect(0, 0, 640, 440);
    }
    void placeInside()
    {
        QFETCH(QRect, mainFrame);
        QFETCH(QSize, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(UiHelpers::placeInside(mainFrame, frame, available), expected);
    }

    // The live window itself, opened from a main window centred and from one
    // near the screen's corner.
    void liveWindowOnScreen_data()
    {
        QTest::addColumn<bool>("nearCorner");
        QTest::newRow("main window centred") << false;
        QTest::newRow("main window near the bottom right") << true;
    }
    void liveWindowOnScreen()
    {
        QFETCH(bool, nearCorner);
        makeWindow();
        const QRect available = w->screen()->availableGeometry();
        if (nearCorner)
            w->move(available.bottomRight() - QPoint(100, 100));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        frmTrend *t = w->ShowLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(t));
        const QRect frame = t->frameGeometry();
        qInfo("FIGURE: %s: main window frame (%d, %d) %d x %d, live window frame (%d, %d) %d x %d, available "
              "(%d, %d) %d x %d",
              QTest::currentDataTag(), w->frameGeometry().x(), w->frameGeometry().y(), w->frameGeometry().width(),
              w->frameGeometry().height(), frame.x(), frame.y(), frame.width(), frame.height(), available.x(),
              available.y(), available.width(), available.height());
        QVERIFY2(available.contains(frame), "the live window's frame is inside the screen's available area");
        t->close();
    }

    // After 保存数据 and 保存图片 the live window says where each file went.
    void liveWindowSaysWhereItSaved()
    {
        makeWindow();
        frmTrend *t = w->ShowLiveWindow();
        QVERIFY(t->SavedText().isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        t->setFileChooser([&](const QString &suggested, const QString &) { return dir.filePath(suggested); });
        for (const char *button : {"保存数据...", "保存图片..."}) {
            QPushButton *b = nullptr;
            for (QPushButton *p : t->findChildren<QPushButton *>())
                if (p->text() == QString::fromUtf8(button))
                    b = p;
            QVERIFY2(b, button);
            b->click();
            const QStringList saved = QDir(dir.path()).entryList(QDir::Files, QDir::Time);
            QVERIFY(!saved.isEmpty());
            QCOMPARE(t->SavedText(), QStringLiteral("已保存: %1")
                                         .arg(QDir::toNativeSeparators(QDir(dir.path()).filePath(saved.first()))));
        }
        t->close();
    }

    void controls_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kControls)); ++i)
            QTest::newRow(kControls[i].name) << i;
    }
    void controls()
    {
        QFETCH(int, index);
        const Control &c = kControls[index];
        makeWindow();
        w->show();
        auto *widget = w->findChild<QWidget *>(QLatin1String(c.name));
        QVERIFY(widget);
        QVERIFY(widget->inherits(c.kind));
        QCOMPARE(widget->parentWidget()->objectName(), QLatin1String(c.parent));
        QCOMPARE(widget->geometry(), c.place);
        QCOMPARE(widget->font().pointSizeF(), c.points);
        QCOMPARE(widget->font().bold(), c.bold);
        QCOMPARE(widget->font().families().value(0), QStringLiteral("SimSun"));
        QCOMPARE(widget->toolTip(), QString::fromUtf8(c.toolTip));
        const Control *parentRow = row(QLatin1String(c.parent));
        const bool shown = !c.hidden && !(parentRow && parentRow->hidden);
        QCOMPARE(widget->isVisible(), shown);
        QCOMPARE(widget->isEnabled(), c.name != QLatin1String("cmdClosePort"));

        QString text;
        if (auto *b = qobject_cast<QPushButton *>(widget)) {
            text = b->text();
            QVERIFY2(b->autoDefault(), "Enter must press a focused button");
        } else if (auto *g = qobject_cast<QGroupBox *>(widget)) {
            text = g->title();
        } else if (auto *l = qobject_cast<QLabel *>(widget)) {
            text = l->text();
        } else if (auto *e = qobject_cast<QLineEdit *>(widget)) {
            text = e->text();
            QVERIFY(e->alignment() & Qt::AlignHCenter);
        } else if (auto *p = qobject_cast<QPlainTextEdit *>(widget)) {
            text = UiHelpers::monitorText(p);
        } else if (auto *box = qobject_cast<QComboBox *>(widget)) {
            text = box->currentText();
            QCOMPARE(box->currentIndex(), -1);
            QCOMPARE(box->isEditable(), c.editable);
            QStringList items;
            for (int i = 0; i < box->count(); ++i)
                items << box->itemText(i);
            if (box != ui()->ComboPort) // filled at load
                QCOMPARE(items.join(QLatin1Char('|')), QString::fromUtf8(c.items));
            if (c.editable)
                QCOMPARE(box->insertPolicy(), QComboBox::NoInsert);
        }
        if (widget != ui()->ComboPort)
            QCOMPARE(text, QString::fromUtf8(c.text));
    }

    // Tab walks the focusable controls in ascending tab position, starting
    // at the monitor; the hidden ones are skipped.
    void tabOrder()
    {
        makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QList<const Control *> expected;
        for (const Control &c : kControls) {
            const Control *p = row(QLatin1String(c.parent));
            if (c.tab >= 0 && !c.hidden && !(p && p->hidden) && c.name != QLatin1String("cmdClosePort"))
                expected << &c;
        }
        std::sort(expected.begin(), expected.end(), [](const Control *a, const Control *b) { return a->tab < b->tab; });
        QCOMPARE(QApplication::focusWidget(), ui()->txtMonitor);
        QStringList walked{QStringLiteral("txtMonitor")};
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *f = QApplication::focusWidget();
            // An editable list's line edit stands for its list.
            if (f && f->parentWidget() && qobject_cast<QComboBox *>(f->parentWidget()))
                f = f->parentWidget();
            walked << (f ? f->objectName() : QStringLiteral("<none>"));
        }
        QStringList want;
        for (int i = 0; i <= expected.size(); ++i)
            want << QLatin1String(expected[i % expected.size()]->name);
        QCOMPARE(walked, want);
    }

    // The unseen auto-find button: Tab from Command8 reaches it, Space and
    // Enter press it.
    void autoFindByKeyboard()
    {
        makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QVERIFY(!ui()->Frame1->contentsRect().intersects(ui()->Command1->geometry()));
        ui()->Command8->setFocus();
        QTest::keyClick(ui()->Command8, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ui()->Command1);
        // Only the key handling is under test here, not a scan.
        QObject::disconnect(ui()->Command1, &QPushButton::clicked, w, nullptr);
        QSignalSpy clicked(ui()->Command1, &QPushButton::clicked);
        QTest::keyClick(ui()->Command1, Qt::Key_Space);
        QCOMPARE(clicked.count(), 1);
        QTest::keyClick(ui()->Command1, Qt::Key_Return);
        QCOMPARE(clicked.count(), 2);
    }

    // An editable list adds nothing typed; text naming no item leaves it
    // without selection, text naming one selects it.
    void editableListTyping()
    {
        makeWindow();
        w->show();
        QComboBox *box = ui()->sensor_type;
        const int count = box->count();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), QStringLiteral("K"));
        QCOMPARE(box->currentIndex(), 2);
        QTest::keyClicks(box->lineEdit(), QStringLiteral("X"));
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(box->currentText(), QStringLiteral("KX"));
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(box->count(), count);
        QCOMPARE(box->currentIndex(), -1);
    }

    void portPanel()
    {
        makeWindow({1, 3});
        QCOMPARE(boxes.size(), 0);
        QCOMPARE(ui()->ComboPort->count(), 2);
        QCOMPARE(ui()->ComboPort->itemText(0), QStringLiteral("COM1"));
        QCOMPARE(ui()->ComboPort->itemText(1), QStringLiteral("COM3"));
        QCOMPARE(ui()->ComboPort->currentIndex(), -1);

        // No selection: "打开" does nothing.
        lib->calls.clear();
        ui()->cmdOpenPort->click();
        QVERIFY(lib->calls.isEmpty());
        QVERIFY(SettingsStore::GetSetting("Config", "ComPort").isEmpty());

        ui()->ComboPort->setCurrentIndex(1);
        ui()->cmdOpenPort->click();
        QVERIFY(w->oComm->PortOpen());
        QCOMPARE(w->oComm->Line().PortNo, 3);
        QVERIFY(!ui()->ComboPort->isEnabled());
        QVERIFY(!ui()->cmdOpenPort->isEnabled());
        QVERIFY(ui()->cmdClosePort->isEnabled());

        ui()->cmdClosePort->click();
        QVERIFY(!w->oComm->PortOpen());
        QVERIFY(!lib->openNow.contains(3));
        QVERIFY(ui()->ComboPort->isEnabled());
        QVERIFY(ui()->cmdOpenPort->isEnabled());
        QVERIFY(!ui()->cmdClosePort->isEnabled());
    }

    // A port that will not open: a box says so (the reasons are told in
    // test_portevents), the panel stays closed, and the port remembered
    // before stays remembered: a failed open is not what vk83ctl and the
    // next start should default to.
    void openFailureIsReported()
    {
        SettingsStore::SaveSetting("Config", "ComPort", "1");
        makeWindow({1, 3});
        lib->openable = {1};
        ui()->ComboPort->setCurrentIndex(1);
        ui()->cmdOpenPort->click();
        QVERIFY(!w->oComm->PortOpen());
        QVERIFY(ui()->cmdOpenPort->isEnabled());
        QVERIFY(!ui()->cmdClosePort->isEnabled());
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].text.startsWith(QStringLiteral("打开失败: COM3")));
        QCOMPARE(boxes[0].caption, QStringLiteral("打开串口"));
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(SettingsStore::GetSetting("Config", "ComPort"), QStringLiteral("1"));
    }

    // An entry of the port list that gives no port is said in the monitor,
    // once however often the list is built, and the good entries still count.
    void malformedPortEntryIsSaidOnce()
    {
        {
            QFile f(SettingsStore::filePath());
            QVERIFY(f.open(QIODevice::Append));
            f.write("COM0=/dev/ttyUSB0\nCOM9\n");
        }
        makeWindow({1, 3});
        emit ui() -> ComboPort->aboutToShowPopup();
        emit ui() -> ComboPort->aboutToShowPopup();
        const QString monitor = ui()->txtMonitor->toPlainText();
        const QString shown = SettingsStore::shownPath();
        QCOMPARE(monitor.count(
                     QStringLiteral("设置文件 %1 的 [Ports] 项已忽略: COM0=/dev/ttyUSB0 (端口号须为 COM1~COM%2)")
                         .arg(shown)
                         .arg(PortMap::lastPort())),
                 1);
        QCOMPARE(monitor.count(
                     QStringLiteral("设置文件 %1 的 [Ports] 项已忽略: 4: COM9 (不是 COMn=设备 的形式)").arg(shown)),
                 1);
        QCOMPARE(ui()->ComboPort->count(), 2);
    }

    void com12OpensAt9600()
    {
        makeWindow({12});
        ui()->ComboPort->setCurrentIndex(0);
        lib->calls.clear();
        ui()->cmdOpenPort->click();
        QVERIFY(lib->calls.contains(QStringLiteral("sio_open(12)")));
        QVERIFY2(lib->calls.contains(QStringLiteral("sio_ioctl(12,12,3)")), qPrintable(lib->calls.join(' ')));
        QCOMPARE(SettingsStore::GetSetting("Config", "ComPort"), QStringLiteral("12"));
    }

    // What "打开" writes, the next load selects; values the tool never writes
    // select nothing and say nothing.
    void rememberedPort_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("selected");
        QTest::newRow("first port") << "1" << "COM1";
        QTest::newRow("second port") << "3" << "COM3";
        QTest::newRow("absent") << QString() << QString();
        QTest::newRow("unlisted") << "2" << QString();
        QTest::newRow("zero") << "0" << QString();
        QTest::newRow("negative") << "-1" << QString();
        QTest::newRow("malformed") << "COM3" << QString();
        QTest::newRow("fraction") << "1.5" << QString();
    }
    void rememberedPort()
    {
        QFETCH(QString, stored);
        QFETCH(QString, selected);
        if (!stored.isNull())
            SettingsStore::SaveSetting("Config", "ComPort", stored);
        makeWindow({1, 3});
        QCOMPARE(ui()->ComboPort->currentText(), selected);
        QCOMPARE(boxes.size(), 0);
    }

    void rememberedPortRoundTrip()
    {
        makeWindow({1, 3});
        ui()->ComboPort->setCurrentIndex(0);
        ui()->cmdOpenPort->click();
        cleanup();
        makeWindow({1, 3});
        QCOMPARE(ui()->ComboPort->currentText(), QStringLiteral("COM1"));
    }

    void noPortFound()
    {
        SettingsStore::SaveSetting("Config", "ComPort", "1");
        makeWindow({});
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("未发现串口!"));
        QCOMPARE(boxes[0].caption, QStringLiteral("警告"));
        QCOMPARE(boxes[0].icon, QMessageBox::Information);
        QCOMPARE(ui()->ComboPort->count(), 0);
        QCOMPARE(ui()->ComboPort->currentIndex(), -1);
        QVERIFY(!ui()->cmdClosePort->isEnabled());
        lib->calls.clear();
        ui()->cmdOpenPort->click();
        QVERIFY(lib->calls.isEmpty());
        QVERIFY(!w->oComm->PortOpen());
    }

    void messageWithoutCaptionUsesTitle()
    {
        makeWindow();
        w->ShowMessage(QStringLiteral("x"), QString(), QMessageBox::NoIcon);
        QCOMPARE(boxes.value(0).caption, QStringLiteral("QT58调试软件"));
    }

    void monitor()
    {
        makeWindow();
        const QString start = UiHelpers::monitorText(ui()->txtMonitor);
        w->AppendMonitor(QStringLiteral("发送:00 03"));
        w->AppendMonitor(QString());
        QCOMPARE(UiHelpers::monitorText(ui()->txtMonitor), start + QStringLiteral("发送:00 03\r\n\r\n"));
        QTextCursor caret = ui()->txtMonitor->textCursor();
        QVERIFY(caret.atEnd());
        QVERIFY(!caret.hasSelection());

        ui()->Command23->click();
        QCOMPARE(UiHelpers::monitorText(ui()->txtMonitor), QStringLiteral(" "));
        w->AppendMonitor(QStringLiteral("line"));
        QCOMPARE(UiHelpers::monitorText(ui()->txtMonitor), QStringLiteral(" line\r\n"));

        // Past its bound the monitor drops its oldest lines, never the newest.
        for (int i = 0; i < frmMain::kMonitorLines; ++i)
            w->AppendMonitor(QStringLiteral("frame %1").arg(i));
        QCOMPARE(ui()->txtMonitor->blockCount(), frmMain::kMonitorLines);
        const QStringList lines = UiHelpers::monitorText(ui()->txtMonitor).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.value(0), QStringLiteral("frame 1"));
        QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("frame %1").arg(frmMain::kMonitorLines - 1));
        QVERIFY(ui()->txtMonitor->textCursor().atEnd());
    }

    // Closing the window with the port open closes the port and releases the
    // objects.
    void closeClosesPort()
    {
        makeWindow({1, 3});
        w->show();
        ui()->ComboPort->setCurrentIndex(0);
        ui()->cmdOpenPort->click();
        QVERIFY(lib->openNow.contains(1));
        QVERIFY(w->oAC);
        QVERIFY(w->close());
        QVERIFY(!lib->openNow.contains(1));
        QVERIFY(!w->oComm);
        QVERIFY(!w->oAC);
    }
};

QTEST_MAIN(TestFrmMain)
#include "test_frmmain.moc"
