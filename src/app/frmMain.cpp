#include "frmMain.h"

#include "ui_frmMain.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QCloseEvent>

frmMain::frmMain(SerialLib &lib, TickSource clock, QWidget *parent) : QWidget(parent), ui(new Ui::frmMain), m_lib(lib)
{
    ui->setupUi(this);
    oComm = std::make_unique<cComm>(lib, std::move(clock));
}

frmMain::~frmMain()
{
    Unload();
    delete ui;
}

QString frmMain::ApplicationTitle() { return QStringLiteral("QT58调试软件"); }
void frmMain::Load() { m_loaded = true; }
void frmMain::Unload() { m_unloaded = true; }
void frmMain::SetButtonState() {}
void frmMain::AppendMonitor(const QString &) {}
void frmMain::ShowMessage(const QString &text, const QString &caption, QMessageBox::Icon icon)
{
    if (m_messageHandler)
        m_messageHandler(text, caption, icon);
}
void frmMain::cmdOpenPort_Click() {}
void frmMain::cmdClosePort_Click() {}
void frmMain::Command23_Click() {}
void frmMain::showEvent(QShowEvent *e) { QWidget::showEvent(e); }
void frmMain::closeEvent(QCloseEvent *e) { QWidget::closeEvent(e); }
