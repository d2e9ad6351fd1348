#pragma once
// The open list of a drop-down box: as wide as its widest entry needs, even
// where the box itself is narrower (the form fixes its place and size), so
// that no entry is cut or elided while choosing.

class QComboBox;

namespace ComboPopup {

// The width the widest entry takes in the open list, as its items are drawn.
int widestEntry(const QComboBox *box);
// The least width of the open list that shows every entry whole: the
// widest entry, the list's frame and, when it scrolls, its scroll bar.
int neededWidth(const QComboBox *box);
// Sets the open list's least width to that; the box is left as it is.
// Again after the entries or the font change.
void fitEntries(QComboBox *box);

} // namespace ComboPopup
