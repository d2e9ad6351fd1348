// The main window's frame: construction, load and unload, the port panel and
// the monitor pane. Request buttons live in frmMainRequests.cpp, auto-find in
// frmMainAutoFind.cpp.
#include "frmMain.h"

#include "ui_frmMain.h"
#include "PortComboBox.h"
#include "PortAdvice.h"
#include "PortMap.h"
#include "PortSystem.h"
#include "RememberedLine.h"
#include "SettingsStore.h"
#include "ComboPopup.h"
#include "UiHelpers.h"
#include "UiLanguage.h"
#include "cAutoComm.h"
#include "NetSerialLib.h"
#include "cComm.h"
#include "cPortOwner.h"
#include "cPortWatch.h"
#include "frmTrend.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QTextCursor>

namespace {

constexpr int kReplySettleMs = 300;
constexpr int kOpenBaudrate = RememberedLine::kDefaultRate;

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
    box->setEditText(frmMain::EditListPrompt());
    box->lineEdit()->setCursorPosition(0);
    // The form's boxes are narrow: the text may use the whole field, without
    // the line edit's own two pixels a side ("请选择" needs them).
    box->lineEdit()->setTextMargins(-2, 0, -2, 0);
    // A chosen entry shows from its start, not scrolled to its end; one
    // wider than the box ("4~20MA/2~10V") is whole in its tip.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box](int index) {
        box->lineEdit()->setCursorPosition(0);
        box->setToolTip(index >= 0 ? box->itemText(index) : QString());
    });
    QObject::connect(box->lineEdit(), &QLineEdit::textEdited, box, [box](const QString &text) {
        const int index = box->findText(text, Qt::MatchExactly);
        if (index == box->currentIndex())
            return;
        QLineEdit *edit = box->lineEdit();
        const int caret = edit->cursorPosition();
        box->setCurrentIndex(index);
        if (index < 0)
            edit->setText(text);
        edit->setCursorPosition(caret);
    });
}

} // namespace

frmMain::frmMain(SerialLib &lib, TickSource clock, QWidget *parent) : QWidget(parent), ui(new Ui::frmMain), m_lib(lib)
{
    // The pictures live in this static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(app);
    ui->setupUi(this);
    m_shownIntro = MonitorIntro();
    m_shownPrompt = EditListPrompt();
    ui->txtMonitor->setPlainText(m_shownIntro);
    fillLists();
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
        // The form's boxes are narrower than some entries ("4~20MA/2~10V").
        ComboPopup::fitEntries(box);
    }
    // An undo history of every line would double the monitor; the oldest
    // lines go past the bound.
    ui->txtMonitor->setUndoRedoEnabled(false);
    ui->txtMonitor->setMaximumBlockCount(kMonitorLines);
    ui->txtMonitor->setFocus();

    timerPCComm.setInterval(0);
    timerPCComm.setEnabled(true);
    Timer1.setInterval(kReplySettleMs);
    Timer1.setEnabled(false);

    oComm = std::make_unique<cComm>(lib, std::move(clock));
    m_owner = std::make_unique<cPortOwner>(*oComm, timerReplyWait);
    oWatch = std::make_unique<cPortWatch>(lib);
    timerWatch.setEnabled(false);
}

frmMain::~frmMain()
{
    Unload();
    delete ui;
}

QString frmMain::ApplicationTitle()
{
    return tr("QT58调试软件");
}

QString frmMain::MonitorIntro()
{
    return tr("本软件不支持43000波特率\n自动查找功能只能接一个设备\n");
}

QString frmMain::EditListPrompt()
{
    return tr("请选择");
}

void frmMain::Retranslate()
{
    const bool introShown = ui->txtMonitor->toPlainText() == m_shownIntro;
    ui->retranslateUi(this);
    m_shownIntro = MonitorIntro();
    if (introShown)
        ui->txtMonitor->setPlainText(m_shownIntro);
    const QString prompt = EditListPrompt();
    for (QComboBox *box : findChildren<QComboBox *>()) {
        if (box->isEditable() && box->currentIndex() < 0 && box->currentText() == m_shownPrompt) {
            box->setEditText(prompt);
            // From its start: the longer text before may have scrolled it.
            box->lineEdit()->setCursorPosition(0);
        }
    }
    m_shownPrompt = prompt;
}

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

    // Devices come and go while the tool runs: the list is built again each
    // time it opens, and a port lost while open is watched and reopened.
    connect(ui->ComboPort, &PortComboBox::aboutToShowPopup, this, [this] { RebuildPortList(); });
    connect(oComm.get(), &cComm::OnLost, this, &frmMain::oComm_OnLost);
    oWatch->InitObject(timerWatch);
    connect(oWatch.get(), &cPortWatch::Restored, this, &frmMain::oWatch_Restored);
    connect(oWatch.get(), &cPortWatch::OtherDevice, this, &frmMain::oWatch_OtherDevice);

    // Auto-find is a button the panel hides; F5 and the monitor's menu reach it.
    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, this, [this] {
        if (ui->Command1->isEnabled())
            Command1_Click();
    });
    ui->txtMonitor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->txtMonitor, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        std::unique_ptr<QMenu> menu(MonitorMenu());
        menu->exec(ui->txtMonitor->viewport()->mapToGlobal(pos));
    });

    const int remembered = RememberedLine::port();
    if (remembered >= 0) {
        m_ratePort = remembered;
        m_rate = RememberedLine::rateFor(remembered);
    }

    QVector<qint32> ports;
    const qint32 n = oComm->GetComPortList(ports);
    if (n <= 0) {
        ShowMessage(NoPortText(), tr("警告"), QMessageBox::Information);
        return;
    }
    FillPortList(ports, n);
    ui->ComboPort->setCurrentIndex(remembered < 0 ? -1 : ui->ComboPort->findData(remembered));
}

void frmMain::FillPortList(const QVector<qint32> &ports, qint32 count)
{
    ui->ComboPort->clear();
    for (int i = 0; i < count; ++i) {
        ui->ComboPort->addItem(PortMap::portName(ports[i]), ports[i]);
        // Which adapter is which is not obvious from "COMn" on Linux.
        const QString path = m_lib.sio_devicePath(ports[i]);
        if (!path.isEmpty())
            ui->ComboPort->setItemData(i, path, Qt::ToolTipRole);
    }
    ComboPopup::fitEntries(ui->ComboPort);
    SayPortEntryProblems();
}

void frmMain::SayPortEntryProblems()
{
    for (const PortMap::EntryProblem &p : PortMap::entryProblems()) {
        QString why;
        switch (p.kind) {
        case PortMap::EntryProblem::Unreadable: why = tr("不是 COMn=设备 的形式"); break;
        case PortMap::EntryProblem::NotAPort: why = tr("端口号须为 COM1~COM%1").arg(PortMap::lastPort()); break;
        case PortMap::EntryProblem::NoDevice: why = tr("没有设备"); break;
        case PortMap::EntryProblem::BadAddress: why = tr("地址无效: %1").arg(p.detail); break;
        }
        const QString line =
            tr("设置文件 %1 的 [Ports] 项已忽略: %2 (%3)").arg(SettingsStore::shownPath(), p.entry, why);
        if (!m_saidEntryProblems.contains(line)) {
            m_saidEntryProblems.insert(line);
            AppendMonitor(line);
        }
    }
}

QString frmMain::NoPortText() const
{
    // The listing has just tried every number; those refused for lack of
    // permission are why the list is empty.
    QStringList failures, advice;
    for (int n = 1; n <= PortMap::lastPort(); ++n) {
        const SioOpenError e = m_lib.sio_openError(n);
        const QString path = m_lib.sio_devicePath(n);
        // The on-board ports are left out of the permission advice: lines a
        // technician plugs in or pins are what the list is about.
        if (e.reason != SioOpenError::NoPermission || PortSystem::isOnBoardPort(path))
            continue;
        failures << tr("打开失败: %1: 没有权限").arg(PortLabel(n));
        const QString a = permissionAdvice(e, path);
        if (!a.isEmpty() && !advice.contains(a))
            advice << a;
    }
    return (QStringList{tr("未发现串口!")} + failures + advice).join(QLatin1Char('\n'));
}

void frmMain::RebuildPortList(bool noPortBox)
{
    if (!m_loaded || m_unloaded || oComm->PortOpen() || Scanning())
        return;
    const qint32 selected = SelectedPort();
    const QString selectedPath = selected < 0 ? QString() : m_lib.sio_devicePath(selected);

    QVector<qint32> ports;
    const qint32 n = oComm->GetComPortList(ports);
    FillPortList(ports, n);
    int index = -1;
    if (selected >= 0 && m_lib.sio_devicePath(selected) == selectedPath)
        index = ui->ComboPort->findData(selected);
    ui->ComboPort->setCurrentIndex(index);

    if (n <= 0 && noPortBox) {
        const QString text = NoPortText();
        if (text.contains(QLatin1Char('\n')))
            ShowMessage(text, tr("警告"), QMessageBox::Information);
    }
}

QString frmMain::PortLabel(qint32 port) const
{
    // On Windows COMn is usually its own device: named once.
    const QString name = PortMap::portName(port);
    const QString path = m_lib.sio_devicePath(port);
    if (path.isEmpty() || path.compare(name, Qt::CaseInsensitive) == 0)
        return name;
    return QStringLiteral("%1 (%2)").arg(name, path);
}

QString frmMain::OpenFailureText(qint32 port) const
{
    const QString path = m_lib.sio_devicePath(port);
    const QString head = tr("打开失败: %1: ").arg(PortLabel(port));
    const SioOpenError e = m_lib.sio_openError(port);
    if (path.isEmpty())
        return head + tr("设备已不存在");
    switch (e.reason) {
    case SioOpenError::Busy: return head + tr("正被其他程序使用");
    case SioOpenError::NoPermission: {
        const QString advice = permissionAdvice(e, path);
        return head + tr("没有权限") + (advice.isEmpty() ? QString() : QLatin1Char('\n') + advice);
    }
    case SioOpenError::Blocked: return head + tr("没有权限");
    case SioOpenError::Missing:
    case SioOpenError::Lost: return head + tr("设备已不存在");
    case SioOpenError::Refused: return head + tr("连接被拒绝");
    case SioOpenError::TimedOut:
        return head + tr("连接超时: %1 秒内无应答").arg(NetSerialLib::kConnectTimeoutMs / 1000);
    case SioOpenError::HostNotFound: return head + tr("找不到主机");
    case SioOpenError::Other:
        if (!e.systemText.isEmpty())
            return head + e.systemText;
        break;
    case SioOpenError::None: break;
    }
    // The device opened but refused the line settings.
    return head + tr("无法设置串口参数");
}

qint32 frmMain::OpenRate(qint32 port) const
{
    return port == m_ratePort ? m_rate : kOpenBaudrate;
}

void frmMain::Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    // The live readings borrow the port object and this window.
    delete m_trend;
    // No tick may reach a handler once the port object is gone.
    Timer1.setEnabled(false);
    if (oWatch)
        oWatch->Stop();
    timerWatch.setEnabled(false);
    if (oComm)
        oComm->CloseComm();
    oAC.reset();
    oWatch.reset();
    m_owner.reset();
    oComm.reset();
}

bool frmMain::Scanning() const
{
    return m_owner && m_owner->holds(cPortOwner::Asker::Scanner) && oAC && oAC->DetectState() != cAutoComm::Idle;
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

QMessageBox::StandardButton frmMain::ShowMessage(const QString &text, const QString &caption, QMessageBox::Icon icon,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton, QWidget *over)
{
    const QString title = caption.isEmpty() ? ApplicationTitle() : caption;
    if (m_messageHandler) {
        m_messageHandler(text, title, icon);
        return m_answerHandler && buttons != QMessageBox::Ok ? m_answerHandler(text) : defaultButton;
    }
    QMessageBox box(icon, title, text, buttons, over ? over : this);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

qint32 frmMain::SelectedPort() const
{
    const QVariant port = ui->ComboPort->currentData();
    return port.isValid() ? port.toInt() : -1;
}

void frmMain::cmdOpenPort_Click()
{
    const qint32 port = SelectedPort();
    if (port < 0)
        return;
    // The user has chosen: a port lost earlier is no longer to be restored.
    oWatch->Stop();
    const qint32 rate = OpenRate(port);
    const qint32 result = oComm->OpenComm(port, rate, 0, 0);
    SetButtonState();
    m_ratePort = port;
    m_rate = rate;
    if (result == cComm::OpenOk) {
        // A port opened by the user meets its modules afresh.
        m_owner->ForgetModules();
        // Only a port that opened is remembered: vk83ctl and the next start
        // default to it.
        RememberedLine::save(port, rate);
        if (rate != kOpenBaudrate)
            AppendMonitor(tr("已按 %1 波特率打开 %2").arg(QString::number(rate), PortMap::portName(port)));
    } else if (result != cComm::AlreadyOpen) {
        // A failure of the user's own step: named as such, with a warning's icon.
        ShowMessage(OpenFailureText(port), tr("打开串口"), QMessageBox::Warning);
    }
}

void frmMain::cmdClosePort_Click()
{
    oWatch->Stop();
    oComm->CloseComm();
    SetButtonState();
}

void frmMain::oComm_OnLost()
{
    // During a scan a vanished port is one more attempt without an answer.
    if (Scanning())
        return;
    const LineSettings line = oComm->Line();
    SetButtonState();
    // A driver that kept an operation is why, where the library says so;
    // otherwise the device went.
    AppendMonitor(m_lib.sio_lostUnended(line.PortNo)
                      ? tr("串口已断开: %1, 驱动程序未按要求结束操作").arg(PortLabel(line.PortNo))
                      : tr("串口已断开: %1").arg(PortLabel(line.PortNo)));
    oWatch->Start(*oComm, line);
}

void frmMain::oWatch_Restored()
{
    const qint32 port = oComm->Line().PortNo;
    // The list may have been built while the device was away; the panel
    // names the port it has open again.
    int index = ui->ComboPort->findData(port);
    if (index < 0) {
        index = 0;
        while (index < ui->ComboPort->count() && ui->ComboPort->itemData(index).toInt() < port)
            ++index;
        ui->ComboPort->insertItem(index, PortMap::portName(port), port);
        const QString path = m_lib.sio_devicePath(port);
        if (!path.isEmpty())
            ui->ComboPort->setItemData(index, path, Qt::ToolTipRole);
    }
    ui->ComboPort->setCurrentIndex(index);
    SetButtonState();
    AppendMonitor(tr("串口已恢复: %1").arg(PortLabel(port)));
    // Whoever answers first must show it is the module we had.
    m_owner->Reopened();
}

void frmMain::oWatch_OtherDevice()
{
    AppendMonitor(tr("%1 现在是另一设备, 不重新打开").arg(PortLabel(oWatch->Port())));
}

void frmMain::oOwner_OtherModule(quint8 station, quint16 before, quint16 now)
{
    // Nothing of the other module is shown as the old one's: the port is
    // closed, and "打开" meets the module there afresh.
    const qint32 port = oComm->Line().PortNo;
    m_owner->Drop(cPortOwner::Asker::Window);
    oWatch->Stop();
    oComm->CloseComm();
    SetButtonState();
    AppendMonitor(tr("另一模块在 %1 上应答 (站号 %2, 随机数 %3, 原为 %4), 串口已关闭")
                      .arg(PortMap::portName(port))
                      .arg(station)
                      .arg(now)
                      .arg(before));
}

QMenu *frmMain::MonitorMenu()
{
    QMenu *menu = ui->txtMonitor->createStandardContextMenu();
    menu->addSeparator();
    QAction *find = menu->addAction(tr("自动查找"), this, [this] {
        if (ui->Command1->isEnabled())
            Command1_Click();
    });
    find->setShortcut(QKeySequence(Qt::Key_F5));
    find->setEnabled(ui->Command1->isEnabled());
    menu->addAction(tr("保存..."), this, &frmMain::SaveMonitorAs);
    menu->addAction(tr("实时曲线"), this, &frmMain::ShowLiveWindow);
    // Named in both languages and never translated, so that a user who reads
    // only one of them finds the way back.
    QMenu *languages = menu->addMenu(UiLanguage::kMenuTitle);
    const QString shown = UiLanguage::shown();
    for (const UiLanguage::Choice &choice : UiLanguage::choices()) {
        QAction *a = languages->addAction(choice.name, this, [code = choice.code] { UiLanguage::choose(code); });
        a->setCheckable(true);
        a->setChecked(choice.code == shown);
    }
    return menu;
}

frmTrend *frmMain::LiveWindow() const
{
    return m_trend;
}

void frmMain::PlaceBeside(QWidget *window) const
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    // The window system's frame is known once a window is shown: the new
    // window's is taken to be as wide as this one's.
    const QSize decoration = frameGeometry().size() - geometry().size();
    // Its own size hint, not adjustSize()'s two thirds of the screen: room
    // for its controls in either language, so that a switch does not widen it.
    window->resize(window->sizeHint().expandedTo(window->minimumSizeHint()));
    const QRect frame =
        UiHelpers::placeInside(frameGeometry(), window->size() + decoration, screen->availableGeometry());
    window->resize(frame.size() - decoration);
    window->move(frame.topLeft());
}

frmTrend *frmMain::ShowLiveWindow()
{
    if (!m_trend) {
        const auto message = [this](const QString &text, const QString &caption, QMessageBox::Icon icon,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
            return ShowMessage(text, caption, icon, buttons, defaultButton, m_trend);
        };
        m_trend = new frmTrend(*m_owner, *this, message, this);
        PlaceBeside(m_trend);
    }
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
    return m_trend;
}

void frmMain::SaveMonitorAs()
{
    const QString path =
        m_saveChooser
            ? m_saveChooser()
            : QFileDialog::getSaveFileName(this, tr("保存"),
                                           QDir(UiHelpers::saveFolder()).filePath(QStringLiteral("vk83-monitor.txt")),
                                           tr("文本文件 (*.txt);;所有文件 (*)"));
    if (!path.isEmpty())
        SaveMonitor(path);
}

bool frmMain::SaveMonitor(const QString &path)
{
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        const QByteArray text = UiHelpers::monitorText(ui->txtMonitor).toUtf8();
        ok = file.write(text) == text.size() && file.commit();
    }
    if (!ok)
        ShowMessage(tr("保存失败: %1\n%2").arg(path, file.errorString()), tr("警告"), QMessageBox::Information);
    return ok;
}

void frmMain::Command23_Click()
{
    ui->txtMonitor->setPlainText(QStringLiteral(" "));
}

void frmMain::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        Retranslate();
    QWidget::changeEvent(e);
}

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
