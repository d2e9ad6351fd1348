#include "FitLabel.h"

#include <QPainter>

QSize FitLabel::sizeHint() const
{
    return minimumSizeHint();
}

QSize FitLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

bool FitLabel::cut() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void FitLabel::paintEvent(QPaintEvent *)
{
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    // The whole text where it is cut, and no tooltip where it is not.
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip)
        setToolTip(tip);
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(room, int(alignment()) | Qt::TextSingleLine, shown);
}
