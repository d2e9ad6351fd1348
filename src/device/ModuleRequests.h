#pragma once
// What each request button of the window sends: its input tests and their
// messages, the fields it clears, the ReplyKind it then awaits, and the
// request text (station address first, CRC still to come).

#include "FrameCodec.h"
#include "ModuleRegisters.h"
#include "RegisterTable.h"

#include <QMap>
#include <QVector>

namespace Module {

enum class Button {
    Command16, // enter debug mode
    Command38, // leave debug mode
    Command8,  // read CH1
    Command9,  // read CH2
    Command12, // read CH1 and CH2
    Command3,  // set offset 1
    Command2,  // read offset 1
    Command13, // set offset 2
    Command14, // read offset 2
    Command19, // set both offsets
    Command22, // read both offsets
    Command26, // set sensor type
    Command27, // read sensor type
    Command25, // read module temperature
    Command51, // set upper limit
    Command50, // read upper limit
    Command53, // set lower limit
    Command52, // read lower limit
    Command17, // set output value
    Command41, // set output mode
    Command40, // read output mode
    Command28, // set full-scale correction
    Command18, // read full-scale correction
    Command20, // read station address
    Command21, // set station address
    Command7,  // read baud rate
    Command6,  // set baud rate
    Command55, // read parity
    Command60, // set parity
    Command65, // read stop bits
    Command64, // set stop bits
    Command36, // read hardware random number
};

QString buttonName(Button b);
// What the window calls the button's request in its messages ("模块温度 读取"),
// in the window's language.
QString buttonTitle(Button b);
QVector<Button> allButtons();

// Messages of the input tests.
extern const char *const kMsgSelect;        // "请先选择"
extern const char *const kMsgSelectChannel; // "请先选择通道"
extern const char *const kMsgBadValue;      // "请先输入正确的数据值"

// What the window holds when a button is pressed.
struct RequestInputs {
    QMap<Field, QString> texts;   // text boxes; a missing one is empty
    QMap<Field, int> selections;  // lists; a missing one has no selection (-1)
    QString Slaveaddr = QStringLiteral("0");
    QLocale locale = QLocale::system();
    quint16 debugEnter = debugValue(true).fallback;
    quint16 debugLeave = debugValue(false).fallback;

    QString text(Field f) const { return texts.value(f); }
    int selection(Field f) const { return selections.value(f, -1); }
};

// Either a message (a test failed: nothing may change) or the request.
struct RequestPlan {
    QString message;
    qint32 replyKind = Reply::Ack;
    QVector<Field> clear;  // text boxes become " ", lists lose their selection
    QString request;

    bool failed() const { return !message.isEmpty(); }
    // The request as sent: the text's bytes with the CRC appended.
    QByteArray frame() const { return BuildFrame(request); }
};

// Every test and every conversion runs before anything is decided, so a
// failing number never leaves a changed ReplyKind or a cleared field behind.
RequestPlan planRequest(Button b, const RequestInputs &in);

} // namespace Module
