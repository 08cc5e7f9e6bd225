#include "controls/dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <utils/widgetgeometry.h>

namespace Controls {

Dialog::Dialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_titleBar(new QWidget(this)),
      m_title(new QLabel(m_titleBar)), m_close(new QPushButton(m_titleBar)), m_content(new QWidget(this))
{
    setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setObjectName(QStringLiteral("dialogTitleBar"));
    m_title->setObjectName(QStringLiteral("dialogTitleLabel"));
    m_close->setObjectName(QStringLiteral("dialogCloseButton"));
    m_content->setObjectName(QStringLiteral("dialogContentWidget"));
    m_close->setText(QStringLiteral("X"));
    m_close->setFixedSize(32, 32);
    m_close->setFocusPolicy(Qt::NoFocus);
    auto *bar = new QHBoxLayout(m_titleBar);
    bar->setContentsMargins(12, 4, 4, 4);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_content, 1);
    m_titleBar->installEventFilter(this);
    connect(m_close, &QPushButton::clicked, this, [this] {
        emit titleBarCloseBtnClick();
        reject();
    });
}

Dialog::Dialog(const QString &title, QWidget *parent) : Dialog(parent)
{
    setWindowTitle(title);
}

Dialog::~Dialog() = default;

bool Dialog::event(QEvent *event)
{
    if (event->type() == QEvent::WindowTitleChange)
        m_title->setText(windowTitle());
    return QDialog::event(event);
}

// Over the middle of the window it belongs to, as the other dialogs open: where the platform would
// put it, a window larger than the screen pushes it over the window's title bar.
void Dialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (parentWidget())
        Utils::centerWidgetInHost(this, parentWidget()->window());
}

// The title bar drags the frameless window.
bool Dialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_titleBar) {
        // Only mouse events may be taken as such: the title bar sees every other kind too.
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton) {
                m_dragging = true;
                m_dragOffset = me->globalPos() - pos();
            }
            break;
        }
        case QEvent::MouseMove: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (m_dragging && (me->buttons() & Qt::LeftButton))
                move(me->globalPos() - m_dragOffset);
            break;
        }
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace Controls
