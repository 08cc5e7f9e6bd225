#ifndef LUMETRA_DISPLAY_WHEELBUTTON_H
#define LUMETRA_DISPLAY_WHEELBUTTON_H

#include <QPushButton>

class QVariantAnimation;

// A push button drawn as a thumb wheel: press and drag up or down; the vertical movement comes
// out as deltaChanged, and the bars on the side of the drag light up for a moment.
class WheelButton : public QPushButton
{
    Q_OBJECT
public:
    explicit WheelButton(QWidget *parent = nullptr);
    ~WheelButton() override;

    double glow() const { return m_glow; }
    int direction() const { return m_direction; }
    bool isAnimating() const;

signals:
    void deltaChanged(int delta);
    // Whole steps from the mouse wheel (one per notch) and the arrow keys: up and right are
    // positive.
    void stepRequested(int steps);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    int m_lastY = 0;
    bool m_dragging = false;
    double m_glow = 0.0;
    int m_direction = 0;
    int m_wheelAngle = 0;
    QVariantAnimation *m_animation;
};

#endif
