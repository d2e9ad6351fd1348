#pragma once
// The tool's one working window: port panel, request groups, monitor pane.
// Handlers stay thin: read the widgets, call the rules in src/device and
// src/detect, write the widgets.

#include "RtuJudge.h"
#include "cLiveRead.h"
#include "cTimer.h"
#include "TickCount.h"

#include <QByteArray>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QVector>
#include <QWidget>
#include <functional>
#include <memory>

class QMenu;
class SerialLib;
class cComm;
class cPortOwner;
class cAutoComm;
class cPortWatch;
class frmTrend;

namespace Ui {
class frmMain;
}

class frmMain : public QWidget, public cLiveRead::Host {
    Q_OBJECT
public:
    // The monitor keeps this many newest lines: hours of live readings must
    // neither grow memory nor slow a line's append. A line held costs about
    // a kilobyte (its text, block and layout); 5,000 are some 20 minutes of
    // live readings at 1 s.
    static constexpr int kMonitorLines = 5000;

    // lib: the serial library (QtSerialLib in the tool, a fake in tests);
    // clock: the tick counter for the serial port object.
    explicit frmMain(SerialLib &lib, TickSource clock = GetTickCount, QWidget *parent = nullptr);
    ~frmMain() override;

    static QString ApplicationTitle();
    // What the monitor shows before the first line, and an editable list
    // before a choice: both in the window's language.
    static QString MonitorIntro();
    static QString EditListPrompt();

    // Public state that the request, reply and auto-find handlers share.
    bool AllowMonitor = true;
    std::unique_ptr<cComm> oComm;
    std::shared_ptr<cAutoComm> oAC;
    qint32 ReplyKind = 0;
    QByteArray RecvBytes;
    float ReplyValue = 0.0f;
    cTimer timerPCComm; // the serial poll timer, lent to oComm
    cTimer Timer1;      // reply settle timer, lent to the scanner during auto-find
    cTimer timerReplyWait; // paces the waits for replies, lent to the port's owner
    cTimer timerWatch;  // paces the checks for a port lost while open
    std::unique_ptr<cPortWatch> oWatch;

    // The load sequence; runs on the first showing (or when called first).
    void Load();
    bool isLoaded() const { return m_loaded; }

    void SetButtonState();
    void AppendMonitor(const QString &text);

    // Lists the ports that open now, by the rules of the load; keeps the
    // selection when its number still names the same device. Does nothing
    // while a port is open or a scan runs. With noPortBox, an empty list
    // caused by devices this user may not open is explained in a box.
    void RebuildPortList(bool noPortBox = true);
    // "COMn (device)" in messages, or "COMn" when the device is COMn itself.
    QString PortLabel(qint32 port) const;
    // Why port could not be opened, as the box after "打开" says it.
    QString OpenFailureText(qint32 port) const;
    // The rate "打开" uses for port: the one auto-find found or the one
    // remembered with it, else 9600.
    qint32 OpenRate(qint32 port) const;

    // The monitor pane's context menu: the standard entries, "自动查找",
    // "保存..." and the language submenu. The caller owns it.
    QMenu *MonitorMenu();
    // The live readings' window, made on first use and kept (with its
    // samples) until the main window goes.
    frmTrend *ShowLiveWindow();
    frmTrend *LiveWindow() const;
    // Opens a window of the tool's on the screen this window is on: centred
    // on it, inside the screen's available area, its size kept if it fits.
    void PlaceBeside(QWidget *window) const;

    // The one owner of the port: buttons, the live cycle and auto-find take
    // turns on it.
    cPortOwner &Owner() const { return *m_owner; }

    // What the live readings ask of the window.
    Module::RequestPlan LivePlan() override;
    void LiveSent(const QByteArray &frame) override;
    void LiveReceived(const QByteArray &frame, const Rtu::Judgement &judged) override;

    // Writes the whole monitor text as UTF-8; a failure is told in a box.
    bool SaveMonitor(const QString &path);
    // Where "保存..." writes; tests answer instead of the file dialog.
    void setSaveFileChooser(std::function<QString()> chooser) { m_saveChooser = std::move(chooser); }

    // Every message box of the tool's windows goes through here, questions
    // too (the button pressed comes back). Tests install a handler that
    // records the box instead of showing it, and may answer questions (else
    // a question gets its default button).
    using MessageHandler = std::function<void(const QString &text, const QString &caption, QMessageBox::Icon icon)>;
    void setMessageHandler(MessageHandler handler) { m_messageHandler = std::move(handler); }
    using AnswerHandler = std::function<QMessageBox::StandardButton(const QString &text)>;
    void setAnswerHandler(AnswerHandler handler) { m_answerHandler = std::move(handler); }
    QMessageBox::StandardButton ShowMessage(const QString &text, const QString &caption, QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::Ok,
                                            QWidget *over = nullptr);

    // Request and reply side.
    // title: what the monitor calls the request when it goes unanswered.
    void SendHexCommand(const QString &text, const QString &title = QString());
    void ProcessReply();

    Ui::frmMain *form() const { return ui; }

public slots:
    // Port panel and monitor.
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command23_Click();

    // Request buttons.
    void Command24_Click();
    void bt_Guard();

    // Reply side.
    void Timer1_Timer();

    // Auto-find.
    void Command1_Click();
    void oAC_StartDetect(qint32 CurCommPort, qint32 CurBaudrate);
    void oAC_EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK);
    void oAC_RecvData(QByteArray &outData, bool &isContinue);
    void oAC_AllOK();

    // The open port's device went away, or came back.
    void oComm_OnLost();
    void oWatch_Restored();
    // The port's name now leads to another device, which is not reopened.
    void oWatch_OtherDevice();
    // After a reopen another module answers on the port.
    void oOwner_OtherModule(quint8 station, quint16 before, quint16 now);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void fillLists();              // frmMainRequests.cpp
    void connectRequestButtons();  // frmMainRequests.cpp
    void RestartSettle();          // frmMainRequests.cpp
    void LogReceived(const QByteArray &bytes);                        // frmMainRequests.cpp
    void SayUnanswered(const QString &title, const Rtu::Judgement &j); // frmMainRequests.cpp
    // A gateway's exception in words, after its frame (the live cycle's).
    void SayException(const Rtu::Judgement &judged); // frmMainRequests.cpp
    void StartScan();              // frmMainAutoFind.cpp
    // A scan is running (it holds the line and has started its attempts).
    bool Scanning() const;
    void Unload();
    // Each entry carries its port number as item data.
    void FillPortList(const QVector<qint32> &ports, qint32 count);
    // Entries of the settings file's port list that give no port, each said
    // once in the monitor.
    void SayPortEntryProblems();
    // The selected entry's port number; -1: none.
    qint32 SelectedPort() const;
    QString NoPortText() const;
    void SaveMonitorAs();
    // Every fixed text again in the language now installed; what the user
    // typed, chose or logged stays.
    void Retranslate();

    Ui::frmMain *ui = nullptr;
    SerialLib &m_lib;
    bool m_loaded = false;
    bool m_unloaded = false;
    MessageHandler m_messageHandler;
    AnswerHandler m_answerHandler;
    std::function<QString()> m_saveChooser;
    // The port whose rate is known (found by auto-find or remembered with
    // it), and that rate; -1: none.
    qint32 m_ratePort = -1;
    qint32 m_rate = 9600;
    std::unique_ptr<cPortOwner> m_owner;
    QPointer<frmTrend> m_trend;
    // The texts Retranslate may replace, as last shown.
    QString m_shownIntro;
    QString m_shownPrompt;
    QSet<QString> m_saidEntryProblems;
};
