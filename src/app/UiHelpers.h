#pragma once
// Small helpers shared by the tool's windows and their tests.

#include <QFont>
#include <QPlainTextEdit>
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

} // namespace UiHelpers
