/*
 * Declares a widget that keeps a charge percentage and a charging flag and paints itself from
 * them.
 */
#ifndef LUMETRA_CONTROLS_BATTERY_H
#define LUMETRA_CONTROLS_BATTERY_H

#include "controls/controls_export.h"

#include <QWidget>

namespace Controls {

// A battery symbol filled to its charge level.
class CONTROLS_EXPORT Battery : public QWidget
{
    Q_OBJECT
public:
    explicit Battery(QWidget *parent = nullptr);
    ~Battery() override;

    // 0 to 100.
    void setValue(int percent);
    int value() const { return m_value; }
    void setCharging(bool charging);
    bool isCharging() const { return m_charging; }

    // Only a preferred size; a layout may give the widget more or less.
    QSize sizeHint() const override { return {35, 17}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Full unless the constructor or setValue() says otherwise.
    int m_value = 100;
    bool m_charging = false;
};

} // namespace Controls

#endif
