#ifndef LUMETRA_CONTROLS_MAXMINCLOSEWIDGET_H
#define LUMETRA_CONTROLS_MAXMINCLOSEWIDGET_H

#include "controls/controls_export.h"

#include <QWidget>

class QPushButton;

namespace Controls {

// Minimize, maximize/restore and close buttons for a frameless window; they act on the
// widget's window.
class CONTROLS_EXPORT MaxMinCloseWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MaxMinCloseWidget(QWidget *parent = nullptr);
    ~MaxMinCloseWidget() override;

    QPushButton *minButton() const { return m_min; }
    QPushButton *maxButton() const { return m_max; }
    QPushButton *closeButton() const { return m_close; }
    QList<QWidget *> hitTestVisibleWidgets() const;

signals:
    void minClicked();
    void maxClicked();
    void closeClicked();

private:
    void updateMaxState();

    QPushButton *m_min;
    QPushButton *m_max;
    QPushButton *m_close;
};

} // namespace Controls

#endif
