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
#include "cPortOwner.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using Module::Button;
using Module::Field;

namespace {

constexpr Field kTextFields[] = {Field::CH1,      Field::CH2,        Field::NtcTemp,   Field::just1,
                                 Field::just2,    Field::ADCOUT1_H,  Field::ADCOUT1_L, Field::DACOUTDATA,
                                 Field::DAC_FULL, Field::fhGPRSaddr, Field::random_ID};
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
    w.SendHexCommand(plan.request, Module::buttonTitle(b));
}

} // namespace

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

void frmMain::SendHexCommand(const QString &text, const QString &title)
{
    // The reply is decoded by the kind awaited now, whatever button is
    // pressed before it comes.
    cPortOwner::Exchange x;
    x.asker = cPortOwner::Asker::Window;
    x.frame = BuildFrame(text);
    x.replyKind = ReplyKind;
    x.title = title;
    x.waitMs = cLiveRead::kReplyWaitMs;
    x.settles = true;
    x.sent = [this](const QByteArray &frame) {
        // A settle under way belongs to bytes sent before this request.
        Timer1.setEnabled(false);
        if (AllowMonitor)
            AppendMonitor(tr("发送: \r\n") + GetHEXString(frame));
    };
    x.notSent = [this](const QString &why) {
        if (!oComm->PortOpen()) {
            ShowMessage(tr("串口未打开!"), ApplicationTitle(), QMessageBox::Information);
            return;
        }
        AppendMonitor(tr("发送失败: %1").arg(why));
    };
    x.frameEnded = [this] { RestartSettle(); };
    x.waitOver = [this, title] { SayUnanswered(title, Rtu::Judgement()); };
    m_owner->Submit(std::move(x));
}

void frmMain::SayUnanswered(const QString &title, const Rtu::Judgement &j)
{
    // Said whether or not frames are logged: the field stays blank, and why
    // is here.
    if (!title.isEmpty())
        AppendMonitor(tr("%1: %2").arg(title, cLiveRead::reasonText(cLiveRead::replyReason(j))));
}

void frmMain::ProcessReply()
{
    // Only the answer to the window's own request, judged against it, fills
    // fields; anything else is logged and decoded into nothing.
    const cPortOwner::Exchange *own = m_owner->holds(cPortOwner::Asker::Window) ? m_owner->current() : nullptr;
    if (!own) {
        RecvBytes = oComm->GetData();
        LogReceived(RecvBytes);
        return;
    }
    const cPortOwner::Reply reply = m_owner->TakeReply();
    RecvBytes = reply.bytes;
    if (reply.judgement.ok())
        for (const Module::FieldUpdate &u :
             Module::decodeReply(own->replyKind, RecvBytes, ReplyValue, QLocale::system()))
            applyUpdate(ui, u);
    LogReceived(RecvBytes);
    // Stray bytes before the answer leave the request awaiting it.
    if (!cPortOwner::answers(reply.judgement)) {
        m_owner->Keep(cPortOwner::Asker::Window);
        return;
    }
    if (!reply.judgement.ok())
        SayUnanswered(own->title, reply.judgement);
    m_owner->Finish(cPortOwner::Asker::Window);
}

void frmMain::LogReceived(const QByteArray &bytes)
{
    if (Module::replyPassesGates(bytes) && AllowMonitor)
        AppendMonitor(tr("接收: \r\n") + GetHEXString(bytes));
}

// Every frame end starts the settle interval afresh.
void frmMain::RestartSettle()
{
    Timer1.setEnabled(false);
    Timer1.setEnabled(true);
}

void frmMain::Timer1_Timer()
{
    // During a scan the scanner owns Timer1: this handler runs first in each
    // tick and leaves the timer alone, so the scanner's enabling for its next
    // step stays in force.
    if (m_owner->holds(cPortOwner::Asker::Scanner))
        return;
    Timer1.setEnabled(false);
    // The live cycle and the owner take their own replies; bytes gathered
    // for them are not ours.
    if (m_owner->current() && !m_owner->holds(cPortOwner::Asker::Window))
        return;
    ProcessReply();
}

Module::RequestPlan frmMain::LivePlan()
{
    // The pair the window's button for both channels reads, at the station
    // the window names.
    return Module::planRequest(Button::Command12, readInputs(ui));
}

void frmMain::LiveSent(const QByteArray &frame)
{
    if (AllowMonitor)
        AppendMonitor(tr("发送: \r\n") + GetHEXString(frame));
}

void frmMain::LiveReceived(const QByteArray &frame, const Rtu::Judgement &judged)
{
    if (AllowMonitor)
        AppendMonitor(tr("接收: \r\n") + GetHEXString(frame));
    SayException(judged);
}

// A gateway's word that it could not reach the module: the frame alone
// reads like the module's own refusal.
void frmMain::SayException(const Rtu::Judgement &judged)
{
    if (cLiveRead::gatewayRefusal(judged) && AllowMonitor)
        AppendMonitor(cLiveRead::reasonText(cLiveRead::replyReason(judged)));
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
    // One row per button in the request table: the button of that name
    // plans its request by its row and sends it.
    for (const Button b : Module::allButtons()) {
        auto *button = findChild<QPushButton *>(Module::buttonName(b));
        Q_ASSERT(button);
        connect(button, &QPushButton::clicked, this, [this, b] { runRequest(*this, b); });
    }
    connect(ui->Command24, &QPushButton::clicked, this, &frmMain::Command24_Click);

    // Any way the selection changes (mouse, keys, typed text) passes the guard.
    connect(ui->bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Guard);

    // Frames that end while no exchange is in progress are still logged, and
    // so is whatever came that was no answer to the request it came with.
    connect(m_owner.get(), &cPortOwner::FrameUnasked, this, &frmMain::RestartSettle);
    connect(m_owner.get(), &cPortOwner::Passed, this, &frmMain::LogReceived);
    // The module's own number, read at first contact and after a reopen.
    m_owner->setModuleRead(
        [](quint8 station) { return Rtu::Request::read(station, Module::Reg::RandomId, 1).frame(); });
    connect(m_owner.get(), &cPortOwner::ModuleSent, this, &frmMain::LiveSent);
    connect(m_owner.get(), &cPortOwner::ModuleReceived, this, &frmMain::LogReceived);
    connect(m_owner.get(), &cPortOwner::OtherModule, this, &frmMain::oOwner_OtherModule);
    // The window connects before any scanner does, so its handler runs first.
    connect(&Timer1, &cTimer::Timer, this, &frmMain::Timer1_Timer);
}
