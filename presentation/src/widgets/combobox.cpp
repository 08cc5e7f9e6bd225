/*
 * A combo box that ignores the mouse wheel, can grey out single entries and places its own popup.
 * Opening runs the base popup first and then replaces its geometry: the width comes from the
 * longest entry text and the position from where the box sits on its screen. Both are worked out
 * anew at each opening, so changed entries or a moved box need no extra call.
 */
#include "presentation/widgets/combobox.h"

#include "utils/widgetgeometry.h"

#include <QFrame>
#include <QGuiApplication>
#include <QListView>
#include <QScreen>
#include <QStandardItemModel>

namespace Controls {

ComboBox::ComboBox(QWidget *parent) : QComboBox(parent)
{
    setObjectName(QStringLiteral("combobox"));
    setView(new QListView);
}

ComboBox::~ComboBox() = default;

void ComboBox::setItemDisabled(int index, bool disabled)
{
    // Item flags are reachable only through a QStandardItemModel, the model a QComboBox starts
    // with. With another model or an index out of range the call does nothing.
    auto *standard = qobject_cast<QStandardItemModel *>(model());
    if (!standard || index < 0 || index >= standard->rowCount())
        return;
    QStandardItem *item = standard->item(index, 0);
    if (!item)
        return;
    item->setFlags(disabled ? item->flags() & ~Qt::ItemIsEnabled : item->flags() | Qt::ItemIsEnabled);
}

// The empty handler keeps a scroll over the box from changing the selection.
void ComboBox::wheelEvent(QWheelEvent *) {}

void ComboBox::showPopup()
{
    // The popup opens with the current entry marked in the view, whatever was highlighted last
    // time.
    view()->setCurrentIndex(model()->index(currentIndex(), 0, rootModelIndex()));
    QComboBox::showPopup();
    QWidget *popup = findChild<QFrame *>();
    if (!popup)
        popup = view()->parentWidget();
    if (!popup) {
        qWarning("ComboBox: Could not find popup widget after base showPopup()!");
        return;
    }
    // The base call has already chosen the height, so it is kept; only width and position are
    // replaced.
    const QSize size(popupWidgetCalculateWidth(), popup->height());
    popup->setGeometry(QRect(popupWidgetTopLeftConer(size), size));
}

int ComboBox::popupWidgetCalculateWidth() const
{
    const QFontMetrics metrics = fontMetrics();
    // Starting from the box's own width keeps the popup at least as wide: a box of 120 with texts
    // of 90 and 150 gives 150.
    int widest = width();
    for (int i = 0; i < count(); ++i) {
        const QString text =
            model()->data(model()->index(i, 0, rootModelIndex()), Qt::DisplayRole).toString();
        widest = qMax(widest, metrics.horizontalAdvance(text));
    }
    return widest;
}

QPoint ComboBox::popupWidgetTopLeftConer(const QSize &size) const
{
    QPoint wanted = mapToGlobal(QPoint(0, height() + 1));
    QScreen *screen = QGuiApplication::screenAt(mapToGlobal(rect().center()));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect bounds = screen ? screen->availableGeometry() : QRect();
    // Flips the popup above the box when it would end within 5 pixels of the screen's bottom. On a
    // screen of height 1080 a box at y 870, 29 high, with a popup of 200 wants y 900; 1100 exceeds
    // 1075, so y becomes 870 - 200 - 1 = 669.
    if (wanted.y() + size.height() > bounds.top() + bounds.height() - 5)
        wanted.setY(mapToGlobal(QPoint(0, 0)).y() - size.height() - 1);
    return Utils::boundedTopLeft(wanted, size, bounds, 5);
}

} // namespace Controls
