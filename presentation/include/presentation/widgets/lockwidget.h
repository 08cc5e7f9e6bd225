#ifndef PRESENTATION_WIDGETS_LOCKWIDGET_H
#define PRESENTATION_WIDGETS_LOCKWIDGET_H

#include "presentation/presentation_export.h"

#include <QWidget>
#include <memory>

// The floating screen-lock button: while shown and locked, every press anywhere else in the
// application is swallowed and the icon blinks.
class PRESENTATION_EXPORT LockWidget : public QWidget
{
    Q_OBJECT
public:
    LockWidget(QWidget *parent, QWidget *host);
    ~LockWidget() override;

    void setScreenLockEnable(bool enable);
    bool getScreenLockEnable() const;
    bool isLocked() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onClick();

private:
    void addAnimation();
    void scheduleDefaultPosition();
    void loadPixmaps();
    void showStateIcon();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif
