#ifndef LUMETRA_SIDEPAGES_FREQPANEL_H
#define LUMETRA_SIDEPAGES_FREQPANEL_H

#include <QPointer>
#include <QWidget>
#include <functional>

class InfoButton;
class LabelButton;
class QVBoxLayout;

namespace Controls {
class TouchNumKeyboard;
}
namespace PropertySystem {
class IProperty;
}

// Opens the touch keypad for property, anchored at anchor, with button checked while it is open.
// prepare runs on the new keypad before it opens.
Controls::TouchNumKeyboard *openPropertyKeypad(
    PropertySystem::IProperty *property, InfoButton *button, QWidget *anchor, QObject *receiver,
    const std::function<void(Controls::TouchNumKeyboard *, PropertySystem::IProperty *)> &prepare = {});

// Binds button to the registry property name and opens the keypad on its edits; false when the
// property does not exist.
bool bindPropertyButton(
    const QString &name, LabelButton *button, QWidget *anchor,
    const std::function<void(Controls::TouchNumKeyboard *, PropertySystem::IProperty *)> &prepare = {});

// Power steps are whole decibels of at least 1.
double wholePowerStep(double value);

class FreqPanel : public QWidget
{
    Q_OBJECT
public:
    explicit FreqPanel(QWidget *parent = nullptr);
    ~FreqPanel() override;

    void applyInputStep();

private:
    void retranslateUi();

    QVBoxLayout *m_layout;
    LabelButton *m_startFreqInput;
    LabelButton *m_stopFreqInput;
    LabelButton *m_centerFreqInput;
    LabelButton *m_spanFreqInput;
    LabelButton *m_step;
    QPointer<PropertySystem::IProperty> m_stepProperty;
};

class PowerPanel : public QWidget
{
    Q_OBJECT
public:
    explicit PowerPanel(QWidget *parent = nullptr);
    ~PowerPanel() override;

    void applyInputStep();

private:
    void retranslateUi();

    QVBoxLayout *m_layout;
    LabelButton *m_powerSpin;
    LabelButton *m_startPowerSpin;
    LabelButton *m_stopPowerSpin;
    LabelButton *m_step;
    QPointer<PropertySystem::IProperty> m_stepProperty;
};

#endif
