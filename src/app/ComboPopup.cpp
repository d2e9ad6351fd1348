#include "ComboPopup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace ComboPopup {

int widestEntry(const QComboBox *box)
{
    const QAbstractItemView *view = box->view();
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) {
        const QModelIndex index = box->model()->index(i, box->modelColumn(), box->rootModelIndex());
        const int text = option.fontMetrics.horizontalAdvance(box->itemText(i));
        // The delegate's size for the text (a menu-like delegate grows the
        // rectangle it is given by its margins), and the bare text for one
        // that reports less than it draws.
        option.rect = QRect(0, 0, text, option.fontMetrics.height());
        const int drawn = view->itemDelegate()->sizeHint(option, index).width();
        widest = std::max({widest, drawn, text + 8});
    }
    return widest;
}

int neededWidth(const QComboBox *box)
{
    const QAbstractItemView *view = box->view();
    int width = widestEntry(box) + 2 * view->frameWidth();
    if (box->count() > box->maxVisibleItems())
        width += view->verticalScrollBar()->sizeHint().width();
    return width;
}

void fitEntries(QComboBox *box)
{
    box->view()->setMinimumWidth(neededWidth(box));
}

} // namespace ComboPopup
