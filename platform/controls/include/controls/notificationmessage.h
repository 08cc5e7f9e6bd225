#ifndef LUMETRA_CONTROLS_NOTIFICATIONMESSAGE_H
#define LUMETRA_CONTROLS_NOTIFICATIONMESSAGE_H

#include "controls/controls_export.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

namespace Controls {

// The shared short message that fades after a few seconds, over the anchor widget or the
// main window.
class CONTROLS_EXPORT NotificationMessage : public QWidget
{
    Q_OBJECT
public:
    static NotificationMessage *instance();

    void showMessage(const QString &text, int type, QWidget *anchor = nullptr);

    // The text as the label shows it.
    static QString displayText(const QString &text);
    QString shownText() const;
    QString lastMessage() const { return m_last; }
    int lastType() const { return m_lastType; }
    int durationMs() const { return m_durationMs; }
    void setDurationMs(int ms) { m_durationMs = ms; }

signals:
    void messageShown(const QString &text, int type);

private:
    NotificationMessage();
    ~NotificationMessage() override;

    QLabel *m_label;
    QTimer *m_timer;
    QString m_last;
    int m_lastType = 0;
    int m_durationMs = 3000;
};

} // namespace Controls

#endif
