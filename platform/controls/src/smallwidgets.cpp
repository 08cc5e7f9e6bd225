#include "controls/battery.h"
#include "controls/maxminclosewidget.h"
#include "controls/roundlabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVariant>

namespace Controls {

RoundLabel::RoundLabel(QWidget *parent) : QLabel(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

RoundLabel::~RoundLabel() = default;

void RoundLabel::setRadius(int radius)
{
    m_radius = qMax(0, radius);
    update();
}

void RoundLabel::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(backgroundRole()));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }
    QLabel::paintEvent(event);
}

MaxMinCloseWidget::MaxMinCloseWidget(QWidget *parent)
    : QWidget(parent), m_min(new QPushButton(this)), m_max(new QPushButton(this)),
      m_close(new QPushButton(this))
{
    m_min->setObjectName(QStringLiteral("minButton"));
    m_max->setObjectName(QStringLiteral("maxButton"));
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_min->setText(QStringLiteral("_"));
    m_max->setText(QStringLiteral("[]"));
    m_close->setText(QStringLiteral("X"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QPushButton *b : {m_min, m_max, m_close}) {
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
    }
    connect(m_min, &QPushButton::clicked, this, [this] {
        emit minClicked();
        window()->showMinimized();
    });
    connect(m_max, &QPushButton::clicked, this, [this] {
        emit maxClicked();
        if (window()->isMaximized())
            window()->showNormal();
        else
            window()->showMaximized();
        updateMaxState();
    });
    connect(m_close, &QPushButton::clicked, this, [this] {
        emit closeClicked();
        window()->close();
    });
}

MaxMinCloseWidget::~MaxMinCloseWidget() = default;

QList<QWidget *> MaxMinCloseWidget::hitTestVisibleWidgets() const
{
    return {m_min, m_max, m_close};
}

void MaxMinCloseWidget::updateMaxState()
{
    // Style sheets key the restore look on this property.
    m_max->setProperty("max", window()->isMaximized());
    m_max->style()->unpolish(m_max);
    m_max->style()->polish(m_max);
}

Battery::Battery(QWidget *parent) : QWidget(parent) {}

Battery::~Battery() = default;

void Battery::setValue(int percent)
{
    m_value = qBound(0, percent, 100);
    update();
}

void Battery::setCharging(bool charging)
{
    m_charging = charging;
    update();
}

void Battery::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body(0.5, 0.5, width() - 4.5, height() - 1.0);
    const QColor fg = palette().color(QPalette::WindowText);
    painter.setPen(QPen(fg, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 2, 2);
    painter.setBrush(fg);
    painter.drawRect(
        QRectF(body.right() + 0.5, body.center().y() - body.height() / 4, 2.5, body.height() / 2));
    const QRectF inner = body.adjusted(2, 2, -2, -2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_value <= 20 ? QColor(Qt::red) : (m_charging ? QColor(Qt::green) : fg));
    painter.drawRect(QRectF(inner.left(), inner.top(), inner.width() * m_value / 100.0, inner.height()));
}

} // namespace Controls
