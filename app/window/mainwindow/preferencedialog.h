#ifndef LUMETRA_MAINWINDOW_PREFERENCEDIALOG_H
#define LUMETRA_MAINWINDOW_PREFERENCEDIALOG_H

#include "presentation/widgets/draggableframelessdialog.h"

#include <QList>

class LabelButton;
class QGridLayout;
class QPushButton;
class QSlider;
class QLabel;

// Toggles for vibration feedback, screen lock and automatic dimming, and the way to the
// brightness dialog.
class PreferenceDialog : public Controls::DraggableFramelessDialog
{
    Q_OBJECT
public:
    explicit PreferenceDialog(QWidget *parent = nullptr);

    void updateStates(bool autoBrightness, bool vibrationFeedback, bool screenLock,
                      bool brightnessDialogOpen);
    // The level as a rounded percentage on the Brightness button.
    void showBrightnessPercent(double level);

    LabelButton *button(const QString &objectName) const;

public slots:
    void onShowBrightDialog(bool checked);

signals:
    void autoBrightnessEnableChanged(bool isEnabled);
    void vibrationFeedbackEnableChanged(bool isEnabled);
    void screenLockEnableChanged(bool isEnabled);
    void brightnessSettingRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    LabelButton *m_vibration;
    LabelButton *m_screenLock;
    LabelButton *m_autoBright;
    LabelButton *m_brightness;
    bool m_brightnessDialogOpen = false;
};

// A slider and five level buttons for the display brightness.
class BrightnessSettingDialog : public Controls::DraggableFramelessDialog
{
    Q_OBJECT
public:
    static const QList<double> &brightnessLevels();

    explicit BrightnessSettingDialog(QWidget *parent = nullptr);

    QSlider *slider() const { return m_slider; }
    QPushButton *levelButton(int i) const; // 1..5

signals:
    void brightnessChanged(double value);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyIcons(int theme);

    QSlider *m_slider;
    QLabel *m_iconLow;
    QLabel *m_iconHigh;
    QList<QPushButton *> m_levels;
};

#endif
