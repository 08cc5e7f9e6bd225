#ifndef LUMETRA_CALIBRATION_CALIBRATIONPANELWIDGETS_H
#define LUMETRA_CALIBRATION_CALIBRATIONPANELWIDGETS_H

#include <QMenu>
#include <QPushButton>
#include <QString>

// A button with a main text and a smaller second line (its "label"), as the side menu shows
// switches and steps: the calibration panel's own until the widget library offers one.
class CalibrationLabelButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CalibrationLabelButton(QWidget *parent = nullptr) : QPushButton(parent) {}

    void setMainText(const QString &text)
    {
        m_text = text;
        refresh();
    }
    QString mainText() const { return m_text; }
    void setLabelText(const QString &label)
    {
        m_label = label;
        refresh();
    }
    QString labelText() const { return m_label; }

private:
    void refresh() { QPushButton::setText(m_label.isEmpty() ? m_text : m_text + QLatin1Char('\n') + m_label); }

    QString m_text;
    QString m_label;
};

// A button that opens a menu of numbered items.
class CalibrationMenuButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CalibrationMenuButton(QWidget *parent = nullptr) : QPushButton(parent), m_menu(new QMenu(this))
    {
        setMenu(m_menu);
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
