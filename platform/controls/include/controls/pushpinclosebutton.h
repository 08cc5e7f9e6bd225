#ifndef LUMETRA_CONTROLS_PUSHPINCLOSEBUTTON_H
#define LUMETRA_CONTROLS_PUSHPINCLOSEBUTTON_H

#include "controls/controls_export.h"

#include <QWidget>

class QPushButton;

namespace Controls {

// A pin toggle and a close button for floating tool pages. Close hides the window it sits on
// unless a receiver of closeClicked wants more.
class CONTROLS_EXPORT PushpinCloseButton : public QWidget
{
    Q_OBJECT
public:
    explicit PushpinCloseButton(QWidget *parent = nullptr);
    ~PushpinCloseButton() override;

    bool isPinned() const;
    void setPinned(bool pinned);
    QPushButton *pinButton() const { return m_pin; }
    QPushButton *closeButton() const { return m_close; }

signals:
    void pinnedChanged(bool pinned);
    void closeClicked();

private:
    QPushButton *m_pin;
    QPushButton *m_close;
};

} // namespace Controls

#endif
