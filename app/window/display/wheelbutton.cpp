/*
 * Turns vertical drags into pixel deltas, and wheel or arrow-key input into whole steps, all sent
 * out as signals. No adjusted value is kept here, so the receiver owns it. A drag also sets
 * m_direction and runs an animation that writes m_glow and asks for a repaint; paintEvent works
 * out the lit shapes from those two fields.
 */
#include "display/wheelbutton.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

WheelButton::WheelButton(QWidget *parent) : QPushButton(parent), m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(320);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_glow = v.toReal();
        update();
    });
}

WheelButton::~WheelButton() = default;

bool WheelButton::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void WheelButton::mousePressEvent(QMouseEvent *e)
{
    m_dragging = true;
    m_lastY = e->pos().y();
    QAbstractButton::mousePressEvent(e);
}

void WheelButton::mouseReleaseEvent(QMouseEvent *e)
{
    m_dragging = false;
    QAbstractButton::mouseReleaseEvent(e);
}

void WheelButton::mouseMoveEvent(QMouseEvent *e)
{
    if (m_dragging) {
        const int y = e->pos().y();
        // Widget y grows downward, so last minus current makes an upward drag positive: from y 100
        // to 97 gives +3.
        const int delta = m_lastY - y;
        m_lastY = y;
        if (delta == 0) {
            emit deltaChanged(0);
        } else {
            const int d = delta > 0 ? 1 : -1;
            // While the direction holds, a running animation is left to finish; restarting it on
            // every move would keep the glow near zero. A reversal restarts it at once.
            if (d != m_direction || !isAnimating()) {
                m_direction = d;
                m_animation->stop();
                m_animation->setStartValue(0.0);
                m_animation->setKeyValueAt(0.85, 3.0);
                m_animation->setEndValue(0.0);
                m_animation->start(QAbstractAnimation::KeepWhenStopped);
            }
            emit deltaChanged(delta);
        }
    }
    QAbstractButton::mouseMoveEvent(e);
}

void WheelButton::wheelEvent(QWheelEvent *e)
{
    if (!isEnabled()) {
        QWidget::wheelEvent(e);
        return;
    }
    const QPoint angle = e->angleDelta();
    // Fine-grained wheels and touchpads send parts of a notch: a step per 120 eighths of a degree.
    m_wheelAngle += angle.y() != 0 ? angle.y() : angle.x();
    const int steps = m_wheelAngle / 120;
    // The division truncates toward zero, so the remainder keeps its sign: -150 gives one step of
    // -1 and leaves -30 for the next event.
    m_wheelAngle -= steps * 120;
    e->accept();
    if (steps != 0)
        emit stepRequested(steps);
}

void WheelButton::keyPressEvent(QKeyEvent *e)
{
    int step = 0;
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Down:
    case Qt::Key_Left:
        step = -1;
        break;
    default:
        QPushButton::keyPressEvent(e);
        return;
    }
    e->accept();
    if (isEnabled())
        emit stepRequested(step);
}

void WheelButton::paintEvent(QPaintEvent *e)
{
    QPushButton::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    const QColor base = palette().color(QPalette::ButtonText);
    QColor dim = base;
    dim.setAlpha(isEnabled() ? 105 : 55);
    QColor lit = base;
    if (!isEnabled())
        lit.setAlpha(100);

    const double s = std::min(width() / 123.0, height() / 315.0);
    const double cx = width() / 2.0;
    // Rounding up lights a bar as soon as the glow enters its range: 1.2 gives 2 bars, and
    // anything above 2 gives all three plus the arrow.
    const int k = std::clamp(int(std::ceil(m_glow)), 0, 3);

    auto triangle = [&](QPointF a, QPointF b, QPointF c, bool on) {
        p.setBrush(on ? lit : dim);
        const QPointF pts[3] = {a, b, c};
        p.drawPolygon(pts, 3);
    };
    auto bar = [&](double top, bool on) {
        p.setBrush(on ? lit : dim);
        p.drawRect(QRectF(cx - 9.5 * s, top * s, 19 * s, 5 * s));
    };

    triangle({cx, 38 * s}, {cx - 15 * s, 53 * s}, {cx + 15 * s, 53 * s}, m_direction > 0 && k == 3);
    const int up = m_direction > 0 ? k : 0;
    // The upper bars fill from the lowest one outward: with up = 1 only i = 2 is lit. The lower
    // group starts at i = 0, so both run away from the middle.
    for (int i = 0; i < 3; ++i)
        bar(57 + 8 * i, i >= 3 - up);
    const int down = m_direction < 0 ? k : 0;
    for (int i = 0; i < 3; ++i)
        bar(230 + 8 * i, i < down);
    triangle({cx - 15 * s, 256 * s}, {cx + 15 * s, 256 * s}, {cx, 271 * s}, m_direction < 0 && k == 3);
}
