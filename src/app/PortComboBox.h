#pragma once
// The port list: a plain drop-down list that says when it is about to show
// its entries, by mouse or keyboard, so that the window can list the ports
// that are there now rather than those that were there at start.

#include <QComboBox>

class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        emit aboutToShowPopup();
        // A rebuild that found nothing has nothing to show.
        if (count() > 0)
            QComboBox::showPopup();
    }

signals:
    void aboutToShowPopup();
};
