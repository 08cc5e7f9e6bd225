#ifndef LUMETRA_MARKERS_MARKERSETTINGSWIDGET_H
#define LUMETRA_MARKERS_MARKERSETTINGSWIDGET_H

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <graph/tabletsettingswidget.h>
#include <memory>
#include <profile/timedrefresher.h>
#include <profilevalues/numprofile.h>
#include <profilevalues/profileadapters.h>

struct RectPlotContext;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class WheelButton;

namespace Profile {
class TabletNumEdit;
}

// The peak threshold and excursion of the marker pages. There is one in the program; it edits
// the values of the page it is bound to and is unbound when that page goes away.
class MarkerAdvancedWidget : public Graph::TabletSettingsWidget
{
    Q_OBJECT
public:
    MarkerAdvancedWidget(Profile::NumProfile<double> *threshold, Profile::NumProfile<double> *excursion,
                         QWidget *parent = nullptr);
    ~MarkerAdvancedWidget() override;

    // The edits follow the given profiles; nulls leave them unbound.
    void bindProfiles(Profile::NumProfile<double> *threshold, Profile::NumProfile<double> *excursion);
    Profile::TabletNumEdit *thresholdEdit() const { return m_threshold; }
    Profile::TabletNumEdit *excursionEdit() const { return m_excursion; }

private:
    Profile::TabletNumEdit *m_threshold;
    Profile::TabletNumEdit *m_excursion;
};

// The marker page of one plot: one marker of one trace, moved by knob, keypad or peak search,
// switched on and off, made Delta, coupled across plots.
class MarkerSettingsWidget : public QWidget, public Profile::TimedRefresher
{
    Q_OBJECT
public:
    explicit MarkerSettingsWidget(RectPlotContext *context, QWidget *parent = nullptr);
    ~MarkerSettingsWidget() override;

    void refresh() override;

    // The shared advanced window (null before the first Advance click) and the page it edits.
    static MarkerAdvancedWidget *advancedWidget();
    static MarkerSettingsWidget *advancedWidgetOwner();

    int currentTraceId() const;
    int currentLocalId() const;
    double peakThreshold() const { return m_peakThreshold; }
    double peakExcursion() const { return m_peakExcursion; }
    Profile::NumProfile<double> *stimulusProfile() const { return m_stimulusProfile.get(); }
    Profile::NumProfile<double> *thresholdProfile() const { return m_thresholdProfile.get(); }
    Profile::NumProfile<double> *excursionProfile() const { return m_excursionProfile.get(); }

    void updateMarkerNames();
    void syncSelection();
    void syncTraceList();
    bool refreshMarkerButtons(int trace, int local, bool active, bool peakOk);
    void refreshStimulusProfile(bool isDelta);
    void takePeakRule(int format, double threshold, double excursion);
    void onSelectionChanged();
    void updateClearAllEnabled();
    void onEnableClicked(bool checked);
    void onDeltaClicked(bool checked);
    void placeAtPeak(bool maximum);
    void stepToPeak(bool right);
    void onWheelDelta(int delta);
    // The wheel and arrow keys on the knob: one data point per step.
    void onWheelStep(int steps);
    void openAdvanced();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Form;

    bool currentActive() const;
    bool currentReadoutValid() const;
    double currentReadoutValue() const;
    void openKeypad();

    RectPlotContext *m_context;
    std::unique_ptr<Form> m_form;
    QPoint m_valueLabelPressPos;
    std::unique_ptr<Profile::NumProfile<double>> m_stimulusProfile;
    std::unique_ptr<Profile::NumProfileAdapter<double>> m_stimulusAdapter;
    double m_stimulusValue = 0.0;
    std::unique_ptr<Profile::NumProfile<double>> m_thresholdProfile;
    double m_peakThreshold = 0.0;
    std::unique_ptr<Profile::NumProfile<double>> m_excursionProfile;
    double m_peakExcursion = 0.0;
    qint32 m_lastTraceFormat = -1000;
    qint32 m_wheelAccumulator = 0;
    bool m_keypadOpen = false;
    const double m_wheelPixelFactor = 0.6;
};

#endif
