#ifndef LUMETRA_CONTROLS_DIALOG_H
#define LUMETRA_CONTROLS_DIALOG_H

#include "controls/controls_export.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace Controls {

// A frameless dialog: a title bar with the window title and a close button over a content
// widget that takes the caller's layout.
class CONTROLS_EXPORT Dialog : public QDialog
{
    Q_OBJECT
public:
    explicit Dialog(QWidget *parent = nullptr);
    explicit Dialog(const QString &title, QWidget *parent = nullptr);
    ~Dialog() override;

    QWidget *contentWidget() const { return m_content; }
    QWidget *titleBar() const { return m_titleBar; }
    QPushButton *titleBarCloseButton() const { return m_close; }

signals:
    void titleBarCloseBtnClick();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *m_titleBar;
    QLabel *m_title;
    QPushButton *m_close;
    QWidget *m_content;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

} // namespace Controls

#endif
