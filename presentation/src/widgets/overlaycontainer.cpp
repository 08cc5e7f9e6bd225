/*
 * Lays a frame over a host widget, shows one dialog at a time on or above it and deals with input
 * that falls outside that dialog. showWithDialog stores the dialog, anchor, placement and click
 * action in Private, and the later event handlers work from that state. A host resize passes
 * through eventFilter to updateGeometryToHost, and the overlay's own resizeEvent then places the
 * dialog again. When the dialog finishes, by itself or through an outside click, the connected
 * handler clears the pointers and hides the overlay.
 */
#include "presentation/widgets/overlaycontainer.h"

#include "utils/widgetgeometry.h"

#include <QDialog>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QTouchEvent>
#include <QWheelEvent>

namespace Controls {

namespace {
// Gives the widget's rectangle in the coordinates QWidget::move expects from the dialog: global
// for a window, the parent's for a child. With the parent at global (100, 50), a widget at global
// (400, 200) comes out at (300, 150).
QRect rectInDialogCoordinates(const QWidget *dialog, const QWidget *widget)
{
    if (!dialog || !widget)
        return QRect();
    QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
    if (!dialog->isWindow() && dialog->parentWidget())
        topLeft = dialog->parentWidget()->mapFromGlobal(topLeft);
    return QRect(topLeft, widget->size());
}

void placeDialog(QDialog *dialog, QWidget *container, OverlayContainer::DialogPlacement placement,
                 QWidget *anchor)
{
    if (!dialog || !container)
        return;
    // BesideAnchor without a living anchor falls through to centring.
    if (placement == OverlayContainer::BesideAnchor && anchor) {
        const QRect anchorRect = rectInDialogCoordinates(dialog, anchor);
        const QRect bounds = rectInDialogCoordinates(dialog, container);
        dialog->move(OverlayContainer::besideAnchorPosition(anchorRect, bounds, dialog->size()));
        return;
    }
    Utils::centerWidgetInHost(dialog, container);
}
} // namespace

struct OverlayContainer::Private
{
    // QPointer turns null when its widget is destroyed, so later events test these instead of
    // meeting a dangling pointer.
    QPointer<QWidget> hostWidget;
    QPointer<QDialog> hostedDialog;
    QPointer<QWidget> anchorWidget;
    OutsideClickAction outsideClickAction = NoAction;
    DialogPlacement dialogPlacement = CenterInHost;
    bool dimEnabled = false;
    QMetaObject::Connection finishedConnection;
};

OverlayContainer::OverlayContainer(QWidget *parent) : QFrame(parent), d(new Private)
{
    // The style sheet in updateBackground selects by this name; renaming the object would lose the
    // dimming.
    setObjectName(QStringLiteral("overlayContainer"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    hide();
    attachToHost(parent);
    updateBackground();
}

OverlayContainer::~OverlayContainer() = default;

// Puts the dialog left of the anchor with tops aligned, then clamps it into the container. In an
// 800x600 container at (0, 0), a 300x200 dialog and an anchor at (500, 100) give (200, 100); an
// anchor at x 200 would give -100, raised to 0. A dialog larger than the container keeps to its
// left or top edge.
QPoint OverlayContainer::besideAnchorPosition(const QRect &anchor, const QRect &container,
                                              const QSize &dialog)
{
    if (container.isEmpty())
        return container.topLeft();
    const int x = qMax(container.left(),
                       qMin(qMax(container.left(), container.x() + container.width() - dialog.width()),
                            anchor.left() - dialog.width()));
    const int y =
        qMax(container.top(),
             qMin(qMax(container.top(), container.y() + container.height() - dialog.height()), anchor.top()));
    return QPoint(x, y);
}

void OverlayContainer::attachToHost(QWidget *host)
{
    if (host == d->hostWidget)
        return;
    // The old host must lose the filter, or its resizes would still arrive here. A null host stops
    // after this and leaves parent and geometry as they were.
    if (d->hostWidget)
        d->hostWidget->removeEventFilter(this);
    d->hostWidget = host;
    if (!host)
        return;
    if (parentWidget() != host)
        setParent(host);
    host->installEventFilter(this);
    setGeometry(host->rect());
    raise();
}

void OverlayContainer::showWithDialog(QDialog *dialog, OutsideClickAction action, bool dim,
                                      DialogPlacement placement, QWidget *anchor)
{
    if (!dialog)
        return;
    if (!d->hostWidget)
        attachToHost(dialog->parentWidget());
    // Stored before the geometry changes, because a visible overlay gets its resizeEvent at once
    // and places the dialog from these values.
    d->hostedDialog = dialog;
    d->anchorWidget = anchor;
    d->outsideClickAction = action;
    d->dialogPlacement = placement;
    d->dimEnabled = dim;
    updateBackground();
    updateGeometryToHost();

    // A non-window dialog becomes a child of the overlay, which makes its geometry relative to the
    // overlay; a window keeps its parent. placementContainer depends on this, so it is asked
    // afterwards.
    if (dialog->parentWidget() != this && !dialog->isWindow())
        dialog->setParent(this);

    // Style and layout have to be settled before adjustSize, since the placement is calculated
    // from the dialog's size.
    dialog->ensurePolished();
    if (QLayout *layout = dialog->layout())
        layout->activate();
    dialog->adjustSize();
    placeDialog(dialog, placementContainer(), placement, d->anchorWidget);
    // Marks position and size as chosen, so that Qt does not centre or resize the dialog itself on
    // show.
    dialog->setAttribute(Qt::WA_Moved);
    dialog->setAttribute(Qt::WA_Resized);
    if (dialog->isWindow())
        dialog->winId();
    dialog->raise();
    raise();

    QWidget *host = d->hostWidget;
    // Overlay and dialog should appear in one repaint. A host whose updates were already off is
    // left that way.
    const bool pauseUpdates = host && host->updatesEnabled();
    if (pauseUpdates)
        host->setUpdatesEnabled(false);
    show();
    dialog->show();
    if (pauseUpdates && host)
        host->setUpdatesEnabled(true);

    // One finished handler per dialog, however often it is shown here.
    disconnect(d->finishedConnection);
    // Replacing the connection also means that an earlier dialog finishing late cannot hide the
    // overlay under the current one.
    d->finishedConnection = connect(dialog, &QDialog::finished, this, [this](int) {
        d->hostedDialog = nullptr;
        d->anchorWidget = nullptr;
        hide();
    });
}

QDialog *OverlayContainer::activeDialog() const
{
    return d->hostedDialog;
}

void OverlayContainer::setDimEnabled(bool enabled)
{
    if (enabled == d->dimEnabled)
        return;
    d->dimEnabled = enabled;
    updateBackground();
}

bool OverlayContainer::dimEnabled() const
{
    return d->dimEnabled;
}

void OverlayContainer::setOutsideClickAction(OutsideClickAction action)
{
    d->outsideClickAction = action;
}

// The overlay for a child dialog, otherwise the host, which may be null; placeDialog then does
// nothing.
QWidget *OverlayContainer::placementContainer() const
{
    QDialog *dialog = d->hostedDialog;
    if (dialog && dialog->parentWidget() == this)
        return const_cast<OverlayContainer *>(this);
    return d->hostWidget;
}

// A window is tested in global coordinates, a child in the overlay's, which its geometry already
// uses.
bool OverlayContainer::isInsideDialog(const QPoint &globalPos, const QPoint &localPos) const
{
    QDialog *dialog = d->hostedDialog;
    if (!dialog)
        return false;
    if (dialog->isWindow())
        return QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size()).contains(globalPos);
    return dialog->geometry().contains(localPos);
}

bool OverlayContainer::event(QEvent *event)
{
    // Without a dialog the overlay behaves as a plain frame; with one, outside mouse, wheel and
    // touch input is accepted here and goes no further to the host.
    if (!d->hostedDialog)
        return QFrame::event(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (isInsideDialog(mouse->globalPos(), mouse->pos()))
            return QFrame::event(event);
        // The release is swallowed without acting, so one click counts once.
        if (event->type() != QEvent::MouseButtonRelease)
            handleOutsideClick();
        event->accept();
        return true;
    }
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (isInsideDialog(wheel->globalPosition().toPoint(), wheel->position().toPoint()))
            return QFrame::event(event);
        event->accept();
        return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto *touch = static_cast<QTouchEvent *>(event);
        // Without a point there is no position to judge. Otherwise the first point alone decides
        // for the whole touch.
        if (touch->touchPoints().isEmpty())
            return QFrame::event(event);
        const QTouchEvent::TouchPoint &point = touch->touchPoints().first();
        if (d->hostedDialog && isInsideDialog(point.screenPos().toPoint(), point.pos().toPoint()))
            return QFrame::event(event);
        if (event->type() == QEvent::TouchBegin)
            handleOutsideClick();
        event->accept();
        return true;
    }
    default:
        return QFrame::event(event);
    }
}

void OverlayContainer::handleOutsideClick()
{
    emit outsideClicked();
    // Read after the signal, because a slot may already have closed the dialog or changed the
    // action.
    QDialog *dialog = d->hostedDialog;
    if (!dialog)
        return;
    if (d->outsideClickAction == AcceptDialog)
        dialog->accept();
    else if (d->outsideClickAction == RejectDialog)
        dialog->reject();
}

bool OverlayContainer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->hostWidget && event->type() == QEvent::Resize)
        updateGeometryToHost();
    // The resize is only observed; the host still receives it.
    return QFrame::eventFilter(watched, event);
}

void OverlayContainer::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    if (d->hostedDialog)
        placeDialog(d->hostedDialog, placementContainer(), d->dialogPlacement, d->anchorWidget);
}

void OverlayContainer::updateBackground()
{
    if (d->dimEnabled) {
        setAttribute(Qt::WA_NoSystemBackground, false);
        setAttribute(Qt::WA_StyledBackground, true);
        // The selector keeps the colour off the child dialog, which inherits the style sheet.
        // Alpha 80 of 255 is about 31 percent black.
        setStyleSheet(QStringLiteral("#overlayContainer { background-color: rgba(0, 0, 0, 80); }"));
    } else {
        setAttribute(Qt::WA_StyledBackground, false);
        setAttribute(Qt::WA_NoSystemBackground, true);
        setStyleSheet(QString());
    }
}

void OverlayContainer::updateGeometryToHost()
{
    if (d->hostWidget)
        setGeometry(d->hostWidget->rect());
}

} // namespace Controls
