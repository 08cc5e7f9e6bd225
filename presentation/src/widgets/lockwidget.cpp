/*
 * A floating lock icon that, while locked and visible, stops presses on the application's other
 * widgets. A click on the icon flips the locked state, which selects the pixmap and decides
 * whether the icon can be dragged. An application-wide event filter swallows presses outside the
 * icon and answers them with a blink. The same filter sees the host move or resize and puts the
 * icon back at the host's right edge.
 */
#include "presentation/widgets/lockwidget.h"

#include "presentation/theme/thememanager.h"
#include "utils/widgetmousemovetool.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>

struct LockWidget::Private
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *label = nullptr;
    bool locked = false;
    // The host may be deleted first; the pointer then turns null and positioning is skipped.
    QPointer<QWidget> hostWidget;
    Utils::WidgetMouseMoveTool *moveTool = nullptr;
    QGraphicsOpacityEffect *opacityEffect = nullptr;
    QPropertyAnimation *fadeOutAnimation = nullptr;
    QPropertyAnimation *fadeInAnimation = nullptr;
    QSequentialAnimationGroup *blinkAnimation = nullptr;
    QPixmap unlockPixmap;
    QPixmap lockPixmap;
};

LockWidget::LockWidget(QWidget *parent, QWidget *host) : QWidget(parent), d(new Private)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("LockWidget"));
    resize(70, 70);
    QWidget::setWindowTitle(QCoreApplication::translate("LockWidget", "Form"));
    d->verticalLayout = new QVBoxLayout(this);
    d->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    d->verticalLayout->setSpacing(0);
    d->verticalLayout->setContentsMargins(0, 0, 0, 0);
    d->label = new QLabel(this);
    d->label->setObjectName(QStringLiteral("label"));
    d->label->setMaximumSize(70, 70);
    d->label->setScaledContents(true);
    d->verticalLayout->addWidget(d->label);

    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("LockWidget { background-color: transparent; }"));
    d->label->setStyleSheet(QStringLiteral("QLabel { background-color: transparent; }"));
    setAttribute(Qt::WA_TranslucentBackground);

    d->moveTool = new Utils::WidgetMouseMoveTool(this);
    connect(d->moveTool, &Utils::WidgetMouseMoveTool::clicked, this, [this] {
        // The flag is flipped before onClick, which derives icon, mobility and blinking from the
        // new value.
        d->locked = !d->locked;
        onClick();
    });
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);

    d->hostWidget = host;
    if (host)
        host->installEventFilter(this);
    // A filter on the application sees an event before the widget it is meant for, which makes it
    // possible to stop presses in all of the application's widgets.
    qApp->installEventFilter(this);

    loadPixmaps();
    showStateIcon();
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this, [this] {
        loadPixmaps();
        showStateIcon();
    });

    // Creates blinkAnimation, so it has to run before the stop() below. The lines after it set the
    // disabled state: hidden, unlocked and movable.
    addAnimation();
    hide();
    d->locked = false;
    d->label->setPixmap(d->unlockPixmap);
    d->moveTool->canMove = true;
    d->blinkAnimation->stop();
}

LockWidget::~LockWidget()
{
    // The filter reads d, which is freed after this body, so it is taken off first.
    qApp->removeEventFilter(this);
}

void LockWidget::loadPixmaps()
{
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    // The label keeps its own copy of a pixmap, so showStateIcon has to follow for a reload to
    // become visible.
    d->unlockPixmap = QPixmap(theme->getIconPath(4));
    d->lockPixmap = QPixmap(theme->getIconPath(3));
}

void LockWidget::showStateIcon()
{
    d->label->setPixmap(d->locked ? d->lockPixmap : d->unlockPixmap);
}

// Builds the blink: opacity goes from 1.0 to 0.5 and back, 100 ms each way. Four loops last 800 ms
// and end at full opacity.
void LockWidget::addAnimation()
{
    d->opacityEffect = new QGraphicsOpacityEffect(d->label);
    d->label->setGraphicsEffect(d->opacityEffect);
    d->fadeOutAnimation = new QPropertyAnimation(d->opacityEffect, "opacity", this);
    d->fadeOutAnimation->setStartValue(1.0);
    d->fadeOutAnimation->setEndValue(0.5);
    d->fadeOutAnimation->setDuration(100);
    d->fadeInAnimation = new QPropertyAnimation(d->opacityEffect, "opacity", this);
    d->fadeInAnimation->setStartValue(0.5);
    d->fadeInAnimation->setEndValue(1.0);
    d->fadeInAnimation->setDuration(100);
    d->blinkAnimation = new QSequentialAnimationGroup(this);
    d->blinkAnimation->addAnimation(d->fadeOutAnimation);
    d->blinkAnimation->addAnimation(d->fadeInAnimation);
    d->blinkAnimation->setLoopCount(4);
}

void LockWidget::setScreenLockEnable(bool enable)
{
    if (enable) {
        show();
        scheduleDefaultPosition();
        return;
    }
    // Disabling also unlocks, so the widget comes back unlocked when it is next enabled.
    hide();
    d->locked = false;
    d->label->setPixmap(d->unlockPixmap);
    d->moveTool->canMove = true;
    d->blinkAnimation->stop();
}

bool LockWidget::getScreenLockEnable() const
{
    // Visibility is the enabled state; no separate flag is kept, so hiding the widget by other
    // means also counts as disabled.
    return isVisible();
}

bool LockWidget::isLocked() const
{
    return d->locked;
}

void LockWidget::onClick()
{
    showStateIcon();
    d->moveTool->canMove = !d->locked;
    if (!d->locked)
        d->blinkAnimation->stop();
}

void LockWidget::scheduleDefaultPosition()
{
    // The zero timer runs once control is back in the event loop, after the geometry change in
    // progress. With this as context the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (!d->hostWidget)
            return;
        const QRect host = d->hostWidget->geometry();
        // Right edge, vertically centred: a host at (100, 100) of 800 by 600 and an icon of 70 by
        // 70 give x = 830 and y = 100 + 300 - 35 = 365.
        move(host.x() + host.width() - width(), host.y() + host.height() / 2 - height() / 2);
        raise();
    });
}

bool LockWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Comes before the lock test, so the icon follows its host while unlocked too. A position the
    // user dragged it to is given up at that point.
    if (watched == d->hostWidget && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        scheduleDefaultPosition();
    if (!isVisible() || !d->locked)
        return QWidget::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    // Other events, such as paint and timer events, pass, so the application keeps running behind
    // the lock.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::TouchBegin)
        return QWidget::eventFilter(watched, event);
    // Presses on the icon and its label must pass, or it could not be unlocked again.
    if (watched == this || (watched->isWidgetType() && isAncestorOf(static_cast<QWidget *>(watched))))
        return QWidget::eventFilter(watched, event);
    // Window-system copies of the same press reach the filter for the window object too.
    if (!watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    QPoint global;
    if (type == QEvent::TouchBegin) {
        const auto &points = static_cast<QTouchEvent *>(event)->touchPoints();
        if (points.isEmpty())
            return QWidget::eventFilter(watched, event);
        global = points.first().screenPos().toPoint();
    } else {
        global = static_cast<QMouseEvent *>(event)->globalPos();
    }
    // Tests the screen position as well, so a press within the icon's rectangle passes even when
    // another widget receives it.
    if (QRect(mapToGlobal(QPoint(0, 0)), size()).contains(global))
        return QWidget::eventFilter(watched, event);
    // start() does nothing on a running animation; stopping first makes each blocked press blink
    // from the beginning.
    d->blinkAnimation->stop();
    d->blinkAnimation->start();
    return true;
}
