// Request buttons, SendHexCommand and the reply path of the main window.
// The rules live in src/device; the handlers here read the widgets, call
// them and write the widgets back.
#include "frmMain.h"

#include "ui_frmMain.h"
#include "FrameCodec.h"
#include "ModuleReplies.h"
#include "ModuleRequests.h"
#include "SettingsStore.h"
#include "cComm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using Module::Button;
using Module::Field;

namespace {

constexpr Field kTextFields[] = {Field::CH1,       Field::CH2,       Field::NtcTemp,    Field::just1,     Field::just2,
                                 Field::ADCOUT1_H, Field::ADCOUT1_L, Field::DACOUTDATA, Field::DAC_FULL,  Field::fhGPRSaddr,
                                 Field::random_ID};
constexpr Field kListFields[] = {Field::sensor_type, Field::DAC_MODE, Field::DACch,
                                 Field::bt,          Field::usart_PS, Field::usart_stop};

QLineEdit *textBox(Ui::frmMain *ui, Field f)
{
    switch (f) {
    case Field::CH1: return ui->CH1;
    case Field::CH2: return ui->CH2;
    case Field::NtcTemp: return ui->NtcTemp;
    case Field::just1: return ui->just1;
    case Field::just2: return ui->just2;
    case Field::ADCOUT1_H: return ui->ADCOUT1_H;
    case Field::ADCOUT1_L: return ui->ADCOUT1_L;
    case Field::DACOUTDATA: return ui->DACOUTDATA;
    case Field::DAC_FULL: return ui->DAC_FULL;
    case Field::fhGPRSaddr: return ui->fhGPRSaddr;
    case Field::random_ID: return ui->random_ID;
    default: return nullptr;
    }
}

QComboBox *listBox(Ui::frmMain *ui, Field f)
{
    switch (f) {
    case Field::sensor_type: return ui->sensor_type;
    case Field::DAC_MODE: return ui->DAC_MODE;
    case Field::DACch: return ui->DACch;
    case Field::bt: return ui->bt;
    case Field::usart_PS: return ui->usart_PS;
    case Field::usart_stop: return ui->usart_stop;
    default: return nullptr;
    }
}

Module::RequestInputs readInputs(Ui::frmMain *ui)
{
    Module::RequestInputs in;
    for (Field f : kTextFields)
        in.texts[f] = textBox(ui, f)->text();
    for (Field f : kListFields)
        in.selections[f] = listBox(ui, f)->currentIndex();
    in.Slaveaddr = ui->Slaveaddr->text();
    in.locale = QLocale::system();
    // The module's debug-mode values, kept in the settings so that another
    // module generation needs no new build.
    in.debugEnter = Module::debugWord(true, SettingsStore::GetSetting);
    in.debugLeave = Module::debugWord(false, SettingsStore::GetSetting);
    return in;
}

// A field waiting for its answer: a blank text, or a list without selection.
void clearField(Ui::frmMain *ui, Field f)
{
    if (QComboBox *box = listBox(ui, f))
        box->setCurrentIndex(-1);
    else if (QLineEdit *edit = textBox(ui, f))
        edit->setText(QStringLiteral(" "));
}

void applyUpdate(Ui::frmMain *ui, const Module::FieldUpdate &u)
{
    if (QComboBox *box = listBox(ui, u.field)) {
        // An index the list does not have is not set.
        if (u.index < box->count())
            box->setCurrentIndex(u.index);
    } else if (QLineEdit *edit = textBox(ui, u.field)) {
        edit->setText(u.text);
    }
}

void runRequest(frmMain &w, Button b)
{
    Ui::frmMain *ui = w.form();
    const Module::RequestPlan plan = Module::planRequest(b, readInputs(ui));
    if (plan.failed()) {
        w.ShowMessage(plan.message + QStringLiteral("\r\n"), frmMain::ApplicationTitle(), QMessageBox::NoIcon);
        return;
    }
    w.ReplyKind = plan.replyKind;
    for (Field f : plan.clear)
        clearField(ui, f);
    w.SendHexCommand(plan.request);
}

} // namespace

void frmMain::Command16_Click() { runRequest(*this, Button::Command16); }
void frmMain::Command38_Click() { runRequest(*this, Button::Command38); }
void frmMain::Command8_Click() { runRequest(*this, Button::Command8); }
void frmMain::Command9_Click() { runRequest(*this, Button::Command9); }
void frmMain::Command12_Click() { runRequest(*this, Button::Command12); }
void frmMain::Command3_Click() { runRequest(*this, Button::Command3); }
void frmMain::Command2_Click() { runRequest(*this, Button::Command2); }
void frmMain::Command13_Click() { runRequest(*this, Button::Command13); }
void frmMain::Command14_Click() { runRequest(*this, Button::Command14); }
void frmMain::Command19_Click() { runRequest(*this, Button::Command19); }
void frmMain::Command22_Click() { runRequest(*this, Button::Command22); }
void frmMain::Command26_Click() { runRequest(*this, Button::Command26); }
void frmMain::Command27_Click() { runRequest(*this, Button::Command27); }
void frmMain::Command25_Click() { runRequest(*this, Button::Command25); }
void frmMain::Command51_Click() { runRequest(*this, Button::Command51); }
void frmMain::Command50_Click() { runRequest(*this, Button::Command50); }
void frmMain::Command53_Click() { runRequest(*this, Button::Command53); }
void frmMain::Command52_Click() { runRequest(*this, Button::Command52); }
void frmMain::Command17_Click() { runRequest(*this, Button::Command17); }
void frmMain::Command41_Click() { runRequest(*this, Button::Command41); }
void frmMain::Command40_Click() { runRequest(*this, Button::Command40); }
void frmMain::Command28_Click() { runRequest(*this, Button::Command28); }
void frmMain::Command18_Click() { runRequest(*this, Button::Command18); }
void frmMain::Command20_Click() { runRequest(*this, Button::Command20); }
void frmMain::Command21_Click() { runRequest(*this, Button::Command21); }
void frmMain::Command7_Click() { runRequest(*this, Button::Command7); }
void frmMain::Command6_Click() { runRequest(*this, Button::Command6); }
void frmMain::Command55_Click() { runRequest(*this, Button::Command55); }
void frmMain::Command60_Click() { runRequest(*this, Button::Command60); }
void frmMain::Command65_Click() { runRequest(*this, Button::Command65); }
void frmMain::Command64_Click() { runRequest(*this, Button::Command64); }
void frmMain::Command36_Click() { runRequest(*this, Button::Command36); }

// Reset of the offsets: only the fields, nothing is sent.
void frmMain::Command24_Click()
{
    ui->just1->setText(QStringLiteral("0"));
    ui->just2->setText(QStringLiteral("0"));
}

// A rate no line runs at is never chosen: the list falls back to the
// module's factory rate at once.
void frmMain::bt_Guard()
{
    const int guarded = Module::guardedSelection(Field::bt, ui->bt->currentIndex());
    if (guarded != ui->bt->currentIndex())
        ui->bt->setCurrentIndex(guarded);
}

void frmMain::SendHexCommand(const QString &text)
{
    // The live readings' exchange is on the line: this request follows it.
    if (m_liveAwaiting) {
        m_heldRequest = text;
        m_hasHeld = true;
        return;
    }
    QByteArray frame = BuildFrame(text);
    if (!oComm->PortOpen()) {
        ShowMessage(tr("串口未打开!"), ApplicationTitle(), QMessageBox::Information);
        return;
    }
    // A late or unsolicited frame must not be joined to the coming reply.
    oComm->DiscardData();
    m_liveOwnsLine = false;
    m_windowAwaiting = true;
    m_windowSent.start();
    oComm->SendData(frame);
    if (AllowMonitor)
        AppendMonitor(tr("发送: \r\n") + GetHEXString(frame));
}

void frmMain::ProcessReply()
{
    if (ReplyKind == Module::Reply::AutoFind)
        return;
    RecvBytes = oComm->GetData();
    if (!Module::replyPassesGates(RecvBytes))
        return;
    for (const Module::FieldUpdate &u : Module::decodeReply(ReplyKind, RecvBytes, ReplyValue, QLocale::system()))
        applyUpdate(ui, u);
    if (AllowMonitor)
        AppendMonitor(tr("接收: \r\n") + GetHEXString(RecvBytes));
}

// Every frame end starts the settle interval afresh.
void frmMain::oComm_OnComm()
{
    if (ReplyKind == Module::Reply::AutoFind)
        return;
    // Frames since the live cycle's request are its reply or late ones of
    // it, never an answer to the window's ReplyKind.
    if (m_liveAwaiting || m_liveOwnsLine)
        return;
    Timer1.setEnabled(false);
    Timer1.setEnabled(true);
}

void frmMain::Timer1_Timer()
{
    // During a scan the scanner owns Timer1: this handler runs first in each
    // tick and leaves the timer alone, so the scanner's enabling for its next
    // step stays in force.
    if (ReplyKind == Module::Reply::AutoFind)
        return;
    Timer1.setEnabled(false);
    ProcessReply();
    m_windowAwaiting = false;
}

bool frmMain::ExchangeBusy() const
{
    // A request the module never answers holds the live cycle no longer
    // than the live cycle waits for its own replies.
    const bool replyDue = m_windowAwaiting && oComm &&
                          m_windowSent.elapsed() < cLiveRead::kReplyWaitMs + oComm->RoundTripMs();
    return m_scanning || ReplyKind == Module::Reply::AutoFind || Timer1.isEnabled() || m_hasHeld || replyDue;
}

QString frmMain::LiveRequest(QString &why)
{
    // The pair the window's button for both channels reads, at the station
    // the window names.
    const Module::RequestPlan plan = Module::planRequest(Button::Command12, readInputs(ui));
    why = plan.message;
    return plan.failed() ? QString() : plan.request;
}

void frmMain::LiveSent(const QByteArray &frame)
{
    m_liveAwaiting = true;
    m_liveOwnsLine = true;
    if (AllowMonitor)
        AppendMonitor(tr("发送: \r\n") + GetHEXString(frame));
}

void frmMain::LiveReceived(const QByteArray &frame)
{
    if (AllowMonitor)
        AppendMonitor(tr("接收: \r\n") + GetHEXString(frame));
}

void frmMain::LiveDone()
{
    m_liveAwaiting = false;
    if (m_hasHeld) {
        m_hasHeld = false;
        SendHexCommand(m_heldRequest);
    }
}

// The lists' items come from the register rows, in the order of the codes
// the module numbers them by.
void frmMain::fillLists()
{
    for (Field f : kListFields)
        listBox(ui, f)->addItems(Module::listEntries(f));
}

void frmMain::connectRequestButtons()
{
    using Slot = void (frmMain::*)();
    const std::pair<QPushButton *, Slot> buttons[] = {
        {ui->Command16, &frmMain::Command16_Click}, {ui->Command38, &frmMain::Command38_Click},
        {ui->Command8, &frmMain::Command8_Click},   {ui->Command9, &frmMain::Command9_Click},
        {ui->Command12, &frmMain::Command12_Click}, {ui->Command3, &frmMain::Command3_Click},
        {ui->Command2, &frmMain::Command2_Click},   {ui->Command13, &frmMain::Command13_Click},
        {ui->Command14, &frmMain::Command14_Click}, {ui->Command19, &frmMain::Command19_Click},
        {ui->Command22, &frmMain::Command22_Click}, {ui->Command24, &frmMain::Command24_Click},
        {ui->Command26, &frmMain::Command26_Click}, {ui->Command27, &frmMain::Command27_Click},
        {ui->Command25, &frmMain::Command25_Click}, {ui->Command51, &frmMain::Command51_Click},
        {ui->Command50, &frmMain::Command50_Click}, {ui->Command53, &frmMain::Command53_Click},
        {ui->Command52, &frmMain::Command52_Click}, {ui->Command17, &frmMain::Command17_Click},
        {ui->Command41, &frmMain::Command41_Click}, {ui->Command40, &frmMain::Command40_Click},
        {ui->Command28, &frmMain::Command28_Click}, {ui->Command18, &frmMain::Command18_Click},
        {ui->Command20, &frmMain::Command20_Click}, {ui->Command21, &frmMain::Command21_Click},
        {ui->Command7, &frmMain::Command7_Click},   {ui->Command6, &frmMain::Command6_Click},
        {ui->Command55, &frmMain::Command55_Click}, {ui->Command60, &frmMain::Command60_Click},
        {ui->Command65, &frmMain::Command65_Click}, {ui->Command64, &frmMain::Command64_Click},
        {ui->Command36, &frmMain::Command36_Click},
    };
    for (const auto &b : buttons)
        connect(b.first, &QPushButton::clicked, this, b.second);

    // Any way the selection changes (mouse, keys, typed text) passes the guard.
    connect(ui->bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Guard);

    // The window connects before any scanner does, so its handlers run first.
    connect(oComm.get(), &cComm::OnComm, this, &frmMain::oComm_OnComm);
    connect(&Timer1, &cTimer::Timer, this, &frmMain::Timer1_Timer);
}
