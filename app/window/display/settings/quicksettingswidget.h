#ifndef LUMETRA_DISPLAY_QUICKSETTINGSWIDGET_H
#define LUMETRA_DISPLAY_QUICKSETTINGSWIDGET_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <graph/tabletsettingswidget.h>
#include <memory>
#include <presentation/input/touchnumkeyboard.h>

class LabelButton;
class ScenePanel;
class VnaAsyncConfigurator;

namespace PropertySystem {
class IProperty;
}

// What the quick page needs of the main window's menu container: the state and progress of the
// three quick electronic calibrations, and starting one. The menu container provides it (or an
// adapter over it); kinds and targets are the calibration panel's quick calibration numbers.
class QuickCalibrationLink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~QuickCalibrationLink() override;

    virtual void refreshCalibrationState() = 0;
    virtual bool requestElectronicCalibration(int kind) = 0;
    // Whether the calibration page sees a unit; without one the quick buttons say so.
    virtual bool isCalibrationUnitPresent() const { return true; }

signals:
    void electronicCalibrationQuickStateChanged(bool calibrationAvailable, bool isolationAvailable,
                                                bool twoPortActive, bool isolationActive, bool onePortActive,
                                                const QString &twoPortStatus, const QString &isolationStatus,
                                                const QString &onePortStatus);
    void electronicCalibrationQuickProgressChanged(int target, bool visible, int percent);
};

// The quick page of the main window: the sweep's main device properties through the keypad,
// the quick electronic calibrations with their progress, and the scene buttons.
class QuickSettingsWidget : public Graph::TabletSettingsWidget
{
    Q_OBJECT
public:
    // The quick electronic calibration kinds.
    enum QuickEcal { AutomaticSolt = 0, TwoPortSolt = 1, Isolation = 2, OnePortSolt = 3 };

    // Makes the keypad that edits a property and writes the accepted value to it; the keypad is
    // the main window's property binding helper.
    using KeypadFactory =
        std::function<Controls::TouchNumKeyboard *(PropertySystem::IProperty *, QWidget *button)>;
    static void setKeypadFactory(KeypadFactory factory);

    QuickSettingsWidget(VnaAsyncConfigurator *configurator, QuickCalibrationLink *menuContainer,
                        QWidget *parent = nullptr);
    ~QuickSettingsWidget() override;

    LabelButton *button(const QString &objectName) const;
    ScenePanel *scenePanel() const;
    Controls::TouchNumKeyboard *keypad() const { return m_keypad.data(); }
    LabelButton *activePropertyButton() const { return m_activePropertyButton; }
    QList<LabelButton *> propertyButtons() const { return m_propertyButtons; }

    void refreshEnabledStates();

public slots:
    void setSceneRestoreAvailable(bool available);
    void onEcalStateChanged(bool calibrationAvailable, bool isolationAvailable, bool twoPortActive,
                            bool isolationActive, bool onePortActive, const QString &twoPortStatus,
                            const QString &isolationStatus, const QString &onePortStatus);
    void onEcalProgressChanged(int target, bool visible, int percent);

signals:
    void sceneRequested(const QString &sceneId);
    void restoreSceneRequested();
    void popupVisibilityChanged(bool visible);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Form;

    bool calibrationBusy() const;
    void rejectKeypad();
    void bindPropertyButton(LabelButton *button, const char *propertyName);
    void openPropertyKeypad(LabelButton *button, PropertySystem::IProperty *property);
    void setEcalButtonState(LabelButton *button, bool active, const QString &text);
    void restoreEcalButton(LabelButton *button);
    void requestElectronicCalibration(LabelButton *button, int kind);

    std::unique_ptr<Form> m_form;
    QPointer<VnaAsyncConfigurator> m_configurator;
    QPointer<QuickCalibrationLink> m_menuContainer;
    QList<LabelButton *> m_propertyButtons;
    LabelButton *m_activePropertyButton = nullptr;
    QPointer<Controls::TouchNumKeyboard> m_keypad;
    LabelButton *m_runningEcalButton = nullptr;
    bool m_ecalRunning = false;
    bool m_deviceConnected = false;
    // The calibration page would start a calibration; without it no unit may have been found.
    bool m_ecalAvailable = false;
    bool m_unitMissing = false;
};

#endif
