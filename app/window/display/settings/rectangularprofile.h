#ifndef LUMETRA_DISPLAY_RECTANGULARPROFILE_H
#define LUMETRA_DISPLAY_RECTANGULARPROFILE_H

#include "device/vnaasyncconfigurator.h"
#include "traces/tracemanager.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <profile/timedrefresher.h>
#include <profilevalues/enumprofile.h>
#include <profilevalues/numprofile.h>
#include <profilevalues/profile.h>

class PlotScaleActions;
class RectangularDisplay;

// The profiles of one trace of a plot. Every setter writes the trace model of the display;
// the cached members are what the bound widgets show until the next refresh.
struct TraceRowProfile
{
    using SParam = VnaAsyncConfigurator::SParam;
    using Format = TraceManager::TraceDataFormat;

    TraceRowProfile(RectangularDisplay *display, int traceId);
    ~TraceRowProfile();
    TraceRowProfile(const TraceRowProfile &) = delete;
    TraceRowProfile &operator=(const TraceRowProfile &) = delete;

    // Points the row at another trace; the values follow at the next refresh.
    void setTraceId(int id) { traceId = id; }
    TraceManager *traceManager() const;

    Profile::Profile<bool> *enabledProfile = nullptr;
    Profile::EnumProfile<SParam> *sParamProfile = nullptr;
    Profile::EnumProfile<Format> *formatProfile = nullptr;
    Profile::NumProfile<double> *scaleProfile = nullptr;
    Profile::NumProfile<double> *refLevelProfile = nullptr;
    Profile::NumProfile<double> *refPosProfile = nullptr;
    Profile::Profile<bool> *autoscaleProfile = nullptr;
    QPointer<RectangularDisplay> display;
    qint32 traceId = -1;
    SParam sParam = VnaAsyncConfigurator::SParam::S11;
    bool enabled = false;
    Format format = TraceManager::FormatMagnitudeDb;
    double scale = 10.0;
    double refLevel = 0.0;
    double refPos = 0.0;

    // What the format list and value the widgets were last told of are made of.
    struct FormatInputs
    {
        int traceId = -1;
        SParam sParam = VnaAsyncConfigurator::SParam::S11;
        Format format = TraceManager::FormatMagnitudeDb;
        bool hasTrace = false;
        bool tdrEnabled = false;
        QString tdrMode;
        int sweepType = 0;
        quint64 language = 0;
        bool operator==(const FormatInputs &o) const
        {
            return traceId == o.traceId && sParam == o.sParam && format == o.format &&
                   hasTrace == o.hasTrace && tdrEnabled == o.tdrEnabled && tdrMode == o.tdrMode &&
                   sweepType == o.sweepType && language == o.language;
        }
    };
    FormatInputs shownFormat;
    // False until the widgets are told, and again after an edit the model may have refused.
    bool formatShown = false;

private:
    void onSParamSet(SParam v);
    void onFormatSet(Format v);
};

// The settings model behind the trace page and the graph page of one plot.
class RectangularProfile : public QObject, public Profile::TimedRefresher
{
public:
    RectangularProfile(RectangularDisplay *display, PlotScaleActions *manager);
    ~RectangularProfile() override;

    void refresh() override;

    RectangularDisplay *display() const;
    PlotScaleActions *scaleActions() const;

    QList<TraceRowProfile *> traceRows;
    Profile::Profile<bool> *autoscaleAllProfile = nullptr;
    Profile::Profile<bool> *defaultScaleAllProfile = nullptr;
    Profile::EnumProfile<int> *exportProfile = nullptr;

private:
    QPointer<RectangularDisplay> m_display;
    // The actions are answered by a QObject (the plot manager); the guard notices it going first.
    PlotScaleActions *m_scaleActions = nullptr;
    QPointer<QObject> m_scaleActionsGuard;
};

using FormatChoices = QList<QPair<TraceManager::TraceDataFormat, QString>>;

// The formats a trace may take: the time-domain transforms while its TDR is on, else the
// ordinary list for its S-parameter and sweep type.
FormatChoices traceFormatChoices(VnaAsyncConfigurator::SParam sParam, const TraceManager::TraceInfo *trace);
// The choices with the current format kept in them, so that a format restored from settings or
// an archive that the list does not offer (Return Loss, Polar, ...) is not replaced by the first.
FormatChoices traceFormatChoicesKeeping(VnaAsyncConfigurator::SParam sParam,
                                        const TraceManager::TraceInfo *trace,
                                        TraceManager::TraceDataFormat current);
// Reads the row's trace into the row and tells the bound widgets.
void refreshTraceRow(TraceRowProfile &row);
// The getter of the one-shot triggers: false, always.
const bool &allTracesTriggerValue();
// The unit kind of the scale and reference level of a format.
Profile::NumProfileUnitType unitTypeForFormat(int format);
void applyScaleRange(Profile::NumProfile<double> *profile, int format);
void applyRefLevelRange(Profile::NumProfile<double> *profile, int format);

#endif
