// The main window's frame: construction, load and unload, the port panel and
// the monitor pane. Request buttons live in frmMainRequests.cpp, auto-find in
// frmMainAutoFind.cpp.
#include "frmMain.h"

#include "ui_frmMain.h"
#include "QtSerialLib.h"
#include "SettingsStore.h"
#include "UiHelpers.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>

namespace {

const QString kConfigSection = QStringLiteral("Config");
const QString kComPortKey = QStringLiteral("ComPort");
const QString kPortPrefix = QStringLiteral("COM");
const QString kEditListPrompt = QStringLiteral("请选择");
constexpr int kReplySettleMs = 300;
constexpr int kOpenBaudrate = 9600;

// The form stores whole points; fractional sizes (10.5, 14.25, 27.75) ride
// along as the dynamic property "pointSizeF". Every widget of the form has
// its own font, so a control keeps the window's size even inside a group
// whose font is smaller.
void applyFonts(QWidget *root)
{
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->testAttribute(Qt::WA_SetFont))
            continue;
        QFont f = w->font();
        f.setFamilies(UiHelpers::simSunFamilies());
        const QVariant exact = w->property("pointSizeF");
        if (exact.isValid())
            f.setPointSizeF(exact.toDouble());
        w->setFont(f);
    }
}

// An editable list never adopts typed text as an item, and text that names no
// item leaves it without a selection (the text itself stays as typed).
void makeTypedTextSelectOnlyItems(QComboBox *box)
{
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCurrentIndex(-1);
    box->setEditText(kEditListPrompt);
    QObject::connect(box->lineEdit(), &QLineEdit::textEdited, box, [box](const QString &text) {
        const int index = box->findText(text, Qt::MatchExactly);
        if (index == box->currentIndex())
            return;
        QLineEdit *edit = box->lineEdit();
        const int caret = edit->cursorPosition();
        box->setCurrentIndex(index);
        if (index < 0) {
            edit->setText(text);
            edit->setCursorPosition(caret);
        }
    });
}

// The remembered port as a port number; -1 for none or for a value that the
// tool cannot have written.
int rememberedPort()
{
    bool ok = false;
    const int v = SettingsStore::GetSetting(kConfigSection, kComPortKey).trimmed().toInt(&ok, 10);
    return ok && v >= 0 ? v : -1;
}

} // namespace

frmMain::frmMain(SerialLib &lib, TickSource clock, QWidget *parent) : QWidget(parent), ui(new Ui::frmMain), m_lib(lib)
{
    // The pictures live in this static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(app);
    ui->setupUi(this);
    applyFonts(this);

    // Fixed single border: a close button only, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(485, 588);
    QIcon icon;
    icon.addFile(QStringLiteral(":/app/icon24.png"), QSize(24, 24));
    icon.addFile(QStringLiteral(":/app/icon24_256.png"), QSize(24, 24));
    setWindowIcon(icon);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    for (QComboBox *box : findChildren<QComboBox *>()) {
        if (box->isEditable())
            makeTypedTextSelectOnlyItems(box);
        else
            box->setCurrentIndex(-1);
    }
    // The monitor only grows; an undo history of every line would double it.
    ui->txtMonitor->setUndoRedoEnabled(false);
    ui->txtMonitor->setFocus();

    timerPCComm.setInterval(0);
    timerPCComm.setEnabled(true);
    Timer1.setInterval(kReplySettleMs);
    Timer1.setEnabled(false);

    oComm = std::make_unique<cComm>(lib, std::move(clock));
}

frmMain::~frmMain()
{
    Unload();
    delete ui;
}

QString frmMain::ApplicationTitle() { return QStringLiteral("QT58调试软件"); }

void frmMain::Load()
{
    if (m_loaded)
        return;
    m_loaded = true;

    AllowMonitor = true;
    oAC = std::make_shared<cAutoComm>();
    oComm->InitObject(timerPCComm);
    Timer1.setInterval(kReplySettleMs);
    Timer1.setEnabled(false);
    SetButtonState();

    connectRequestButtons();
    connect(ui->Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(ui->cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui->cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui->Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);

    QVector<qint32> ports;
    const qint32 n = oComm->GetComPortList(ports);
    if (n <= 0) {
        ShowMessage(QStringLiteral("未发现串口!"), QStringLiteral("警告"), QMessageBox::Information);
        return;
    }

    const auto *qtLib = dynamic_cast<const QtSerialLib *>(&m_lib);
    ui->ComboPort->clear();
    for (int i = 0; i < n; ++i) {
        ui->ComboPort->addItem(kPortPrefix + QString::number(ports[i]));
        // Which adapter is which is not obvious from "COMn" on Linux.
        if (qtLib)
            ui->ComboPort->setItemData(i, qtLib->devicePath(ports[i]), Qt::ToolTipRole);
    }
    const int remembered = rememberedPort();
    ui->ComboPort->setCurrentIndex(remembered < 0 ? -1 : ui->ComboPort->findText(kPortPrefix + QString::number(remembered)));
}

void frmMain::Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    // No tick may reach a handler once the port object is gone.
    Timer1.setEnabled(false);
    if (oComm)
        oComm->CloseComm();
    oAC.reset();
    oComm.reset();
}

void frmMain::SetButtonState()
{
    ui->ComboPort->setEnabled(!oComm->PortOpen());
    ui->cmdOpenPort->setEnabled(!oComm->PortOpen());
    ui->cmdClosePort->setEnabled(oComm->PortOpen());
}

void frmMain::AppendMonitor(const QString &text)
{
    // Lines are added at the end of the document, never by rewriting the whole
    // text, so a long session stays cheap per line.
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    line += QLatin1Char('\n');
    QPlainTextEdit *monitor = ui->txtMonitor;
    QTextCursor cursor(monitor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line);
    monitor->setTextCursor(cursor);
    monitor->ensureCursorVisible();
}

void frmMain::ShowMessage(const QString &text, const QString &caption, QMessageBox::Icon icon)
{
    const QString title = caption.isEmpty() ? ApplicationTitle() : caption;
    if (m_messageHandler) {
        m_messageHandler(text, title, icon);
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}

void frmMain::cmdOpenPort_Click()
{
    const QString entry = ui->ComboPort->currentText();
    if (entry.isEmpty())
        return;
    const qint32 port = entry.mid(kPortPrefix.size()).toInt();
    // A port that fails to open is not reported; the panel simply stays closed.
    oComm->OpenComm(port, kOpenBaudrate, 0, 0);
    SetButtonState();
    SettingsStore::SaveSetting(kConfigSection, kComPortKey, QString::number(port));
}

void frmMain::cmdClosePort_Click()
{
    oComm->CloseComm();
    SetButtonState();
}

void frmMain::Command23_Click() { ui->txtMonitor->setPlainText(QStringLiteral(" ")); }

void frmMain::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    Load();
}

void frmMain::closeEvent(QCloseEvent *e)
{
    Unload();
    QWidget::closeEvent(e);
}
