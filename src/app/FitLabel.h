#pragma once
// A one-line label that never asks its window for room: its width is the
// layout's to give, and a text wider than that is cut with "…" and shown
// whole in its tooltip. For figures that change with every reading, so that
// the window keeps the size the user gave it.

#include <QLabel>

class FitLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text does not fit the label's width as it is now.
    bool cut() const;

protected:
    void paintEvent(QPaintEvent *) override;
};
