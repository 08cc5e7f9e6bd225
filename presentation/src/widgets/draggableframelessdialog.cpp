/*
 * Gives a frameless dialog its own title bar with optional buttons and lets mouse or touch drag
 * the dialog by that bar. The bar holds the label and buttons and acts on the dialog; the dialog
 * filters the bar's events and turns press, move and release into a drag. A drag stores where
 * pointer and window started, and each move is computed from those two points. The dialog also
 * watches its parent's resize, so that it can be clamped to the new area.
 */
#include "presentation/widgets/draggableframelessdialog.h"

#include "../pointerposition.h"
#include "presentation/theme/thememanager.h"
#include "utils/widgetgeometry.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTouchEvent>

namespace Controls {

struct DraggableDialogTitleBar::Private
{
    QDialog *dialog = nullptr;
    QLabel *titleLabel = nullptr;
    QHBoxLayout *layout = nullptr;
    // A null button pointer means that the button is absent; creation, removal and sizing all test
    // for it.
    QPushButton *minimizeButton = nullptr;
    QPushButton *maximizeButton = nullptr;
    QPushButton *closeButton = nullptr;
    int titleHeight = 35;
};

DraggableDialogTitleBar::DraggableDialogTitleBar(QDialog *dialog) : QFrame(dialog), d(new Private)
{
    d->dialog = dialog;
    initTitleBar();
}

DraggableDialogTitleBar::~DraggableDialogTitleBar() = default;

void DraggableDialogTitleBar::initTitleBar()
{
    setObjectName(QStringLiteral("draggableDialogTitleBar"));
    setFixedHeight(d->titleHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    d->layout = new QHBoxLayout(this);
    d->layout->setContentsMargins(0, 0, 0, 0);
    d->layout->setSpacing(0);
    d->titleLabel = new QLabel(this);
    d->titleLabel->setObjectName(QStringLiteral("draggableDialogTitleLabel"));
    d->titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The title is read once here; a later one has to come through setWindowTitle.
    if (d->dialog)
        d->titleLabel->setText(d->dialog->windowTitle());
    d->layout->addSpacing(8);
    d->layout->addWidget(d->titleLabel, 0);
    d->layout->addStretch(1);
    d->layout->addSpacing(8);
}

// Makes the buttons match the flags: a wanted one that is absent is created, an existing one is
// kept and an unwanted one is removed. Repeating a call with the same flags therefore adds no
// second button or connection. New buttons are appended to the layout in the order minimize,
// maximize, close.
void DraggableDialogTitleBar::setHeaderButton(Buttons buttons)
{
    // Takes the pointer by reference so that the member itself becomes null, and a later call can
    // create the button again. deleteLater lets a button be removed from within its own click
    // handler.
    const auto removeButton = [this](QPushButton *&button) {
        if (!button)
            return;
        d->layout->removeWidget(button);
        button->deleteLater();
        button = nullptr;
    };
    if (buttons & Minimize) {
        if (!d->minimizeButton) {
            d->minimizeButton = new QPushButton(this);
            d->minimizeButton->setObjectName(QStringLiteral("draggableDialogMinimizeButton"));
            connect(d->minimizeButton, &QPushButton::clicked, this,
                    &DraggableDialogTitleBar::onMinimizeClicked);
            d->layout->addWidget(d->minimizeButton);
        }
    } else {
        removeButton(d->minimizeButton);
    }
    if (buttons & Maximize) {
        if (!d->maximizeButton) {
            d->maximizeButton = new QPushButton(this);
            d->maximizeButton->setObjectName(QStringLiteral("draggableDialogMaximizeButton"));
            connect(d->maximizeButton, &QPushButton::clicked, this,
                    &DraggableDialogTitleBar::onMaximizeClicked);
            d->layout->addWidget(d->maximizeButton);
        }
        // Outside the creation branch, so a button that already exists also picks up the dialog's
        // present state.
        if (d->dialog)
            d->maximizeButton->setProperty("max", d->dialog->isMaximized());
    } else {
        removeButton(d->maximizeButton);
    }
    if (buttons & Close) {
        if (!d->closeButton) {
            d->closeButton = new QPushButton(this);
            d->closeButton->setObjectName(QStringLiteral("draggableDialogCloseButton"));
            d->closeButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            // Without focus the button does not take the keyboard away from the dialog's fields
            // when it is clicked.
            d->closeButton->setFocusPolicy(Qt::NoFocus);
            d->closeButton->setToolTip(tr("Close"));
            d->closeButton->setIcon(Controls::ThemeManager::instance()->dialogCloseIcon());
            // The button is the context object, so the connection ends when the button is deleted.
            // The lambda holds its own copy of the pointer, because the member may be null or name
            // a newer button by then.
            connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, d->closeButton,
                    [button = d->closeButton] {
                        button->setIcon(Controls::ThemeManager::instance()->dialogCloseIcon());
                    });
            // Closing by the button counts as a rejection, as pressing Escape does in a plain
            // QDialog.
            if (d->dialog)
                connect(d->closeButton, &QPushButton::clicked, d->dialog, &QDialog::reject);
            d->layout->addWidget(d->closeButton);
        }
    } else {
        removeButton(d->closeButton);
    }
    // Buttons created above have no fixed size yet, so this has to come after them.
    updateButtonSizes();
}

void DraggableDialogTitleBar::updateButtonSizes()
{
    const int h = d->titleHeight;
    // The icon leaves 7 pixels on each side but never drops below 12: a height of 35 gives a
    // button of 35 by 35 with an icon of 21, and a height of 20 an icon of 12.
    const int s = qMax(h - 14, 12);
    for (QPushButton *button : {d->minimizeButton, d->maximizeButton, d->closeButton}) {
        if (!button)
            continue;
        button->setFixedSize(h, h);
        button->setIconSize(QSize(s, s));
    }
}

void DraggableDialogTitleBar::setTitleHeight(int height)
{
    // A negative height counts as 0. The stored value also feeds the dialog's resizeEvent, which
    // sets the bar's geometry from it.
    d->titleHeight = qMax(height, 0);
    setFixedHeight(d->titleHeight);
    updateButtonSizes();
}

int DraggableDialogTitleBar::titleHeight() const
{
    return d->titleHeight;
}

void DraggableDialogTitleBar::setWindowTitle(const QString &title)
{
    d->titleLabel->setText(title);
}

void DraggableDialogTitleBar::setWindowTitleAlignment(Qt::Alignment alignment)
{
    if (d->titleLabel)
        d->titleLabel->setAlignment(alignment);
}

Qt::Alignment DraggableDialogTitleBar::windowTitleAlignment() const
{
    return d->titleLabel ? d->titleLabel->alignment() : Qt::Alignment();
}

void DraggableDialogTitleBar::onMinimizeClicked()
{
    // Adding the flag to the present state keeps a maximized dialog marked as maximized while it
    // is minimized.
    if (d->dialog)
        d->dialog->setWindowState(d->dialog->windowState() | Qt::WindowMinimized);
}

void DraggableDialogTitleBar::onMaximizeClicked()
{
    if (!d->dialog)
        return;
    if (d->dialog->isMaximized())
        d->dialog->showNormal();
    else
        d->dialog->showMaximized();
    if (QPushButton *button = d->maximizeButton) {
        // A style sheet rule that depends on a property is not evaluated again when the property
        // changes. Unpolish and polish force that, so the button's look follows its new state.
        button->setProperty("max", d->dialog->isMaximized());
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->update();
    }
}

// ---------------------------------------------------------------------------------------------

struct DraggableFramelessDialog::Private
{
    // Becomes null by itself if the bar is deleted, which is why the methods test it before use.
    QPointer<DraggableDialogTitleBar> titleBar;
    bool dragging = false;
    QPoint dragStartGlobalPos;
    // A window's pos() is in screen coordinates like the pointer position, so the pointer's delta
    // can be added to it directly.
    QPoint dragStartWindowPos;
};

DraggableFramelessDialog::DraggableFramelessDialog(QWidget *parent) : QDialog(parent), d(new Private)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_AcceptTouchEvents);
    d->titleBar = new DraggableDialogTitleBar(this);
    d->titleBar->installEventFilter(this);
    // Qt delivers touch events only to widgets that ask for them, so the bar needs the attribute
    // itself for the touch cases in eventFilter.
    d->titleBar->setAttribute(Qt::WA_AcceptTouchEvents);
    d->titleBar->raise();
    if (parent)
        parent->installEventFilter(this);
}

DraggableFramelessDialog::~DraggableFramelessDialog() = default;

void DraggableFramelessDialog::setWindowTitle(const QString &title)
{
    if (d->titleBar)
        d->titleBar->setWindowTitle(title);
}

void DraggableFramelessDialog::setHeaderButton(DraggableDialogTitleBar::Buttons buttons)
{
    if (d->titleBar)
        d->titleBar->setHeaderButton(buttons);
}

void DraggableFramelessDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The bar is in no layout of the dialog, so its width is set by hand here. Raising it keeps it
    // above content that overlaps the top strip.
    if (d->titleBar) {
        d->titleBar->setGeometry(0, 0, width(), d->titleBar->titleHeight());
        d->titleBar->raise();
    }
}

void DraggableFramelessDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The size must be settled before centring, which depends on it. This runs at each show, so a
    // dialog that was dragged away is centred again when it reopens.
    adjustSize();
    centerInParent();
    raise();
}

bool DraggableFramelessDialog::resolveGlobalPosFromEvent(QEvent *event, QPoint &out) const
{
    return PresentationDetail::pointerGlobalPos(event, out);
}

// Decides whether a press at this point of the bar may drag. Bare bar and children that take no
// focus, such as the title label, do. Buttons, sliders and line edits are ruled out by type first,
// because the close button has no focus policy either and would pass the last test.
bool DraggableFramelessDialog::shouldStartDrag(QWidget *titleBar, const QPoint &localPos) const
{
    if (!titleBar)
        return false;
    QWidget *child = titleBar->childAt(localPos);
    if (!child || child == titleBar)
        return true;
    if (qobject_cast<QAbstractButton *>(child) || qobject_cast<QAbstractSlider *>(child) ||
        qobject_cast<QLineEdit *>(child))
        return false;
    return child->focusPolicy() == Qt::NoFocus;
}

void DraggableFramelessDialog::centerInParent()
{
    if (parentWidget())
        Utils::centerWidgetInHost(this, parentWidget());
}

void DraggableFramelessDialog::clampToParentVisibleRect()
{
    if (parentWidget())
        Utils::clampWidgetToHost(this, parentWidget());
}

void DraggableFramelessDialog::doMoveByDelta(const QPoint &delta)
{
    // Based on the start position, not the current one, so a clamped step leaves no offset in
    // later steps. With the window at (100, 50) and the press at (300, 60), a pointer at (320, 75)
    // puts the window at (120, 65).
    move(d->dragStartWindowPos + delta);
    clampToParentVisibleRect();
}

bool DraggableFramelessDialog::startSystemMoveIfSupported()
{
    // The dialog always moves itself, so the clamping into the parent applies on every step.
    return false;
}

void DraggableFramelessDialog::startDrag(const QPoint &globalPos, QEvent *event)
{
    d->dragStartGlobalPos = globalPos;
    d->dragging = true;
    d->dragStartWindowPos = pos();
    event->accept();
}

bool DraggableFramelessDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        clampToParentVisibleRect();
        // Returning false lets the parent handle its own resize as usual.
        return false;
    }
    if (d->titleBar && watched == d->titleBar) {
        QWidget *bar = d->titleBar;
        QPoint global;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // The position is resolved last; if that fails, no drag starts and the press goes on
            // to the base class.
            if (mouse->button() == Qt::LeftButton && shouldStartDrag(bar, mouse->pos()) &&
                resolveGlobalPosFromEvent(event, global)) {
                startDrag(global, event);
                return true;
            }
            break;
        }
        case QEvent::TouchBegin: {
            if (!resolveGlobalPosFromEvent(event, global))
                break;
            // The touch point is resolved in screen coordinates and has to be mapped back to the
            // bar for the child lookup. The exclusions match those in shouldStartDrag and need to
            // change together with them.
            QWidget *child = bar->childAt(bar->mapFromGlobal(global));
            if (child && child != bar &&
                (qobject_cast<QAbstractButton *>(child) || qobject_cast<QAbstractSlider *>(child) ||
                 qobject_cast<QLineEdit *>(child) || child->focusPolicy() != Qt::NoFocus))
                break;
            // startDrag accepts the event, which matters for touch: a TouchBegin left unaccepted
            // would bring no TouchUpdate or TouchEnd.
            startDrag(global, event);
            return true;
        }
        case QEvent::MouseMove:
        case QEvent::TouchUpdate:
            if (!d->dragging)
                break;
            // During a drag an event without a usable position is swallowed and the dialog stays
            // put.
            if (!resolveGlobalPosFromEvent(event, global))
                return true;
            doMoveByDelta(global - d->dragStartGlobalPos);
            event->accept();
            return true;
        case QEvent::MouseButtonRelease:
        case QEvent::TouchEnd:
        // A cancelled touch ends the drag like a release and leaves the dialog where it was last
        // moved.
        case QEvent::TouchCancel:
            if (!d->dragging)
                break;
            d->dragging = false;
            event->accept();
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace Controls
