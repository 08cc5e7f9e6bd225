#ifndef LUMETRA_QWK_WIDGETWINDOWAGENT_H
#define LUMETRA_QWK_WIDGETWINDOWAGENT_H

#include "qwk/qwk_export.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace QWK {

// Frameless window agent. setup() gives the window Qt::FramelessWindowHint; everything else
// only records what the caller asked for (no native hit testing on this platform).
class QWK_EXPORT WidgetWindowAgent : public QObject
{
    Q_OBJECT
public:
    explicit WidgetWindowAgent(QObject *parent = nullptr);
    ~WidgetWindowAgent() override;

    // False for a null widget or a second set-up.
    bool setup(QWidget *window);
    QWidget *window() const;

    void setTitleBar(QWidget *titleBar);
    QWidget *titleBar() const;

    void setHitTestVisible(QWidget *widget, bool visible = true);
    bool isHitTestVisible(const QWidget *widget) const;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_titleBar;
    QList<QPointer<QWidget>> m_hitTestVisible;
};

} // namespace QWK

#endif
