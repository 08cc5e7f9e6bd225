/*
 * Declares a QLabel with its own paintEvent and a stored radius that is 4 until setRadius is
 * called; text and pixmap handling stay with QLabel.
 */
#ifndef LUMETRA_CONTROLS_ROUNDLABEL_H
#define LUMETRA_CONTROLS_ROUNDLABEL_H

#include "controls/controls_export.h"

#include <QLabel>

namespace Controls {

// A label drawn on a rounded background.
class CONTROLS_EXPORT RoundLabel : public QLabel
{
    Q_OBJECT
public:
    explicit RoundLabel(QWidget *parent = nullptr);
    ~RoundLabel() override;

    void setRadius(int radius);
    int radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_radius = 4;
};

} // namespace Controls

#endif
