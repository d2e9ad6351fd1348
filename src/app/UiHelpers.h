#pragma once
// Small helpers shared by the tool's windows and their tests.

#include <QDir>
#include <QFont>
#include <QPlainTextEdit>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace UiHelpers {

// 宋体 is SimSun on Windows; elsewhere the installed CJK serif stands in, then
// any sans. Without the list fontconfig would choose DejaVu Serif and borrow
// each Chinese glyph from wherever it finds one.
inline QStringList simSunFamilies()
{
    return {QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("sans-serif")};
}

inline QFont simSun(qreal pointSize, bool bold = false)
{
    QFont f;
    f.setFamilies(simSunFamilies());
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

// The monitor's text as one string with CR LF line ends: the text document
// keeps its lines as paragraphs.
inline QString monitorText(const QPlainTextEdit *edit)
{
    QString text = edit->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

// Where the save dialogs open: the user's documents folder as the system
// names it (Documents on Windows, the XDG documents folder on Linux), or the
// home folder when there is none.
inline QString saveFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

// Where a window's frame (of size frame) opens beside the main window's frame:
// centred on it, then moved inside the available area of the screen, shrunk
// only where it is larger than that area.
inline QRect placeInside(const QRect &mainFrame, const QSize &frame, const QRect &available)
{
    QRect r(QPoint(), frame.boundedTo(available.size()));
    r.moveCenter(mainFrame.center());
    if (r.right() > available.right())
        r.moveRight(available.right());
    if (r.bottom() > available.bottom())
        r.moveBottom(available.bottom());
    if (r.left() < available.left())
        r.moveLeft(available.left());
    if (r.top() < available.top())
        r.moveTop(available.top());
    return r;
}

// How much a window designed at `size` is shrunk to fit the available area
// of its screen: 1 where it fits, less where it does not (a 150 % screen of
// 1024 lines gives 682 logical lines to a 712-line splash).
inline double fitScale(const QSize &size, const QRect &available)
{
    if (size.isEmpty() || available.isEmpty())
        return 1.0;
    return qMin(1.0, qMin(double(available.width()) / size.width(), double(available.height()) / size.height()));
}

// Where the window of the slot-th copy of the tool opens (0: the first, as
// placed): a step right and down per slot, so that a second window does not
// cover the first exactly, starting again at the place where the steps
// would leave the available area.
inline QRect cascaded(const QRect &placed, int slot, const QRect &available)
{
    constexpr int kStep = 32;
    const int roomX = (available.right() - placed.right()) / kStep;
    const int roomY = (available.bottom() - placed.bottom()) / kStep;
    const int room = qMax(0, qMin(roomX, roomY)) + 1;
    const int steps = slot % room;
    return placed.translated(steps * kStep, steps * kStep);
}

} // namespace UiHelpers
