#ifndef LUMETRA_SIDEPAGES_SWEEPSETUPPANEL_H
#define LUMETRA_SIDEPAGES_SWEEPSETUPPANEL_H

#include <QPointer>
#include <QWidget>
#include <array>

class EnumTextButton;
class LabelButton;
class QVBoxLayout;

namespace Controls {
class BaseUnitAdapter;
class TouchNumKeyboard;
} // namespace Controls
namespace PropertySystem {
class IProperty;
}

// The IF bandwidths the Up and Down keys step through when discrete stepping is on, in Hz.
constexpr std::array<double, 23> kDiscreteIfbwStepsHz = {15,   20,    30,    50,    75,    100,   150,  200,
                                                         300,  500,   750,   1000,  1500,  2000,  3000, 5000,
                                                         7500, 10000, 15000, 20000, 30000, 40000, 75000};

// The table entry after (direction > 0) or before (direction < 0) current, within [minimum, maximum].
double nextDiscreteIfbw(double current, int direction, double minimum, double maximum);
// The key callback: true when the key was taken (discrete stepping on).
bool stepDiscreteIfbw(PropertySystem::IProperty *property, Controls::BaseUnitAdapter *adapter, int direction);
void installIfbwDiscreteKeys(Controls::TouchNumKeyboard *keypad, PropertySystem::IProperty *property);

class SweepSetupPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SweepSetupPanel(QWidget *parent = nullptr);
    ~SweepSetupPanel() override;

public slots:
    void onSweepModeChanged();

private:
    QVBoxLayout *m_layout = nullptr;
    EnumTextButton *m_sweepModeCombo = nullptr;
    LabelButton *m_ifbwSpin = nullptr;
    LabelButton *m_dwellTimeSpin = nullptr;
    LabelButton *m_avgSpin = nullptr;
    LabelButton *m_pointsSpin = nullptr;
    LabelButton *m_step = nullptr;
    QPointer<PropertySystem::IProperty> m_sweepMode;
    QPointer<PropertySystem::IProperty> m_freqStep;
    QPointer<PropertySystem::IProperty> m_powerStep;
};

#endif
