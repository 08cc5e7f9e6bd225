#ifndef LUMETRA_CALIBRATION_CALIBRATIONPANELWIDGETS_H
#define LUMETRA_CALIBRATION_CALIBRATIONPANELWIDGETS_H

#include "presentation/widgets/buttons.h"
#include "presentation/widgets/popupbounds.h"

#include <QMenu>
#include <QPushButton>
#include <QString>

// The side menu's two-line button (a text over a smaller label) with both lines centred, as
// the calibration pages show switches, steps and electronic calibration targets.
class CalibrationLabelButton : public LabelButton
{
    Q_OBJECT
public:
    explicit CalibrationLabelButton(QWidget *parent = nullptr) : LabelButton(parent)
    {
        setTextAlignment(Qt::AlignCenter);
        setLabelAlignment(Qt::AlignCenter);
        setMinimumHeight(52);
    }

    void setMainText(const QString &text) { setText(text); }
    QString mainText() const { return text(); }
};

// A button that opens a menu of numbered items.
class CalibrationMenuButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CalibrationMenuButton(QWidget *parent = nullptr) : QPushButton(parent), m_menu(new QMenu(this))
    {
        setMenu(m_menu);
        // The button sits at the window's right edge; its menu stays inside the window.
        Presentation::keepPopupInWindow(m_menu, this);
    }

    void addMenuItem(int id, const QString &text)
    {
        QAction *action = m_menu->addAction(text);
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { emit menuItemClicked(id); });
    }
    void clearMenuItems() { m_menu->clear(); }
    QList<QAction *> menuItems() const { return m_menu->actions(); }

signals:
    void menuItemClicked(int id);

private:
    QMenu *m_menu;
};

#endif
