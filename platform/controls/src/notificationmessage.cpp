/*
 * Shows one shared, frameless message window that hides itself when a single-shot timer runs out.
 * Each showMessage reuses the same label and timer, so a new message replaces the current one
 * instead of queuing behind it. The raw text is kept and sent with messageShown; only the label
 * gets the converted form.
 */
#include "controls/notificationmessage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <utils/guicontext.h>

namespace Controls {

// "Saved;;;plan.txt" becomes "Saved" and "plan.txt" on two lines.
QString NotificationMessage::displayText(const QString &text)
{
    // Callers join a message and its detail (a file name) with ";;;": each gets a line.
    QString shown = text;
    shown.replace(QLatin1String(";;;"), QLatin1String("\n"));
    return shown;
}

NotificationMessage *NotificationMessage::instance()
{
    // Deleted with the application, never before it.
    static QPointer<NotificationMessage> shared;
    // QPointer turns null when the widget is deleted, so a later call creates a new one instead of
    // returning a dangling pointer.
    if (!shared) {
        shared = new NotificationMessage;
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QObject::destroyed, shared.data(),
                             &QObject::deleteLater);
    }
    return shared.data();
}

NotificationMessage::NotificationMessage()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), m_label(new QLabel(this)),
      m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("notificationMessage"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_StyledBackground);
    m_label->setObjectName(QStringLiteral("notificationLabel"));
    m_label->setWordWrap(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->addWidget(m_label);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
}

NotificationMessage::~NotificationMessage() = default;

QString NotificationMessage::shownText() const
{
    return m_label->text();
}

void NotificationMessage::showMessage(const QString &text, int type, QWidget *anchor)
{
    m_last = text;
    m_lastType = type;
    m_label->setText(displayText(text));
    setProperty("messageType", type);
    // The size must be settled before the move, which uses width and height. For a 200x50 message
    // over an 800x600 anchor at the screen origin, x is 399 - 100 = 299 and y is 600 - 50 - 40 =
    // 510.
    adjustSize();
    QWidget *over = anchor ? anchor : Utils::GUIContext::instance()->mainWindow();
    if (over) {
        const QPoint centre = over->mapToGlobal(over->rect().center());
        move(centre.x() - width() / 2, over->mapToGlobal(QPoint(0, over->height())).y() - height() - 40);
    }
    show();
    raise();
    // Starting a running timer restarts it, so each message gets its full time.
    m_timer->start(m_durationMs);
    emit messageShown(text, type);
}

} // namespace Controls
