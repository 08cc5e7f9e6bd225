/*
 * Keeps a popup within its anchor's window, or within the screen if the window is too small.
 * keepPopupInWindow installs a filter owned by the popup, which asks popupBounds for the limits on
 * each show and moves the popup if needed.
 */
#include "presentation/widgets/popupbounds.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace Presentation {

namespace {

class PopupPlacer : public QObject
{
public:
    PopupPlacer(QWidget *popup, QWidget *anchor) : QObject(popup), m_anchor(anchor) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && m_anchor) {
            auto *popup = static_cast<QWidget *>(watched);
            const QRect bounds = popupBounds(m_anchor, popup->size());
            QPoint topLeft = popup->pos();
            // QRect::right() is left + width - 1, hence the + 1: bounds 0 to 799 and a 200 wide
            // popup allow x up to 600. The outer max wins for an oversized popup, keeping its left
            // edge visible.
            topLeft.setX(std::max(bounds.left(), std::min(topLeft.x(), bounds.right() + 1 - popup->width())));
            topLeft.setY(
                std::max(bounds.top(), std::min(topLeft.y(), bounds.bottom() + 1 - popup->height())));
            if (topLeft != popup->pos())
                popup->move(topLeft);
        }
        return false;
    }

private:
    QPointer<QWidget> m_anchor;
};

} // namespace

QRect popupBounds(const QWidget *anchor, const QSize &popup)
{
    if (!anchor)
        return QRect();
    const QPoint centre = anchor->mapToGlobal(anchor->rect().center());
    QScreen *screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QWidget *window = anchor->window();
    QRect inside = window ? window->frameGeometry() : QRect();
    if (available.isValid())
        inside = inside.intersected(available);
    // Both dimensions must fit, otherwise the whole available screen area is used.
    if (inside.width() >= popup.width() && inside.height() >= popup.height())
        return inside;
    return available;
}

void keepPopupInWindow(QWidget *popup, QWidget *anchor)
{
    if (popup)
        popup->installEventFilter(new PopupPlacer(popup, anchor));
}

} // namespace Presentation
