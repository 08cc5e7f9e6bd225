#ifndef LUMETRA_MAINWINDOW_SCENEPRESET_H
#define LUMETRA_MAINWINDOW_SCENEPRESET_H

#include "device/vnaasyncconfigurator.h"
#include "traces/tracemanager.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One trace of a scene.
struct SceneTrace
{
    qint32 plot = -1; // 0..3; -1 in a built-in entry means "its position in the list"
    VnaAsyncConfigurator::SParam sParameter = VnaAsyncConfigurator::SParam::S11;
    TraceManager::TraceDataFormat format = TraceManager::FormatMagnitudeDb;
    bool markerGlobalMinimum = false;
    bool markerGlobalMaximum = false;
    bool hasDisplaySettings = false;
    double scalePerDivision = 10.0;
    double referenceLevel = 0.0;
    double referencePosition = 10.0;
};

// A ready-made measurement set-up applied with one touch: a sweep and 1..16 traces.
struct ScenePreset
{
    QString id;
    QString name; // translated; line breaks become lines of the button caption
    QList<SceneTrace> traces;
    VnaAsyncConfigurator::ModeSettings sweepKind = VnaAsyncConfigurator::ModeSettings::FreqLinearSweep;
    double startFrequencyHz = 10e6;
    double stopFrequencyHz = 6e9;
    double centerFrequencyHz = 100e6;
    double startPowerDbm = -30.0;
    double stopPowerDbm = 0.0;
    quint32 points = 401;
    double ifBandwidthHz = 1000.0;
    double powerDbm = -10.0;
    double dwellTimeSeconds = 0.0;
    quint32 averageCount = 1;
    bool autoScaleAfterFirstSweep = false;
};

struct ExternalSceneLoad
{
    QList<ScenePreset> presets;
    bool directoryUnavailable = false;
};

// The largest averaging a scene may ask for.
constexpr quint32 MaxSceneAverageCount = 99;

bool parseSceneSweepKind(const QString &text, VnaAsyncConfigurator::ModeSettings &kind);
bool parseSceneSParameter(const QString &text, VnaAsyncConfigurator::SParam &sParam);
bool parseSceneFormat(const QString &text, TraceManager::TraceDataFormat &format);
bool parseSceneTrace(const QJsonObject &object, int index, SceneTrace &trace);
// Reads and checks one quick-setup file; on false `error` holds the (untranslated) reason.
bool parseScenePresetFile(const QString &path, ScenePreset &preset, QString &error);

// "../configuration/quicksetup" beside the executable.
QString quickSetupDirectory();
ExternalSceneLoad loadExternalScenePresets();
ExternalSceneLoad loadExternalScenePresets(const QString &directory);

ScenePreset makeScenePreset(const QString &id, const QString &name, const QList<SceneTrace> &traces,
                            quint32 points, double ifBandwidthHz, double powerDbm, quint32 averageCount,
                            bool autoScale);
QList<ScenePreset> builtInScenePresets();
// The process-wide list: the quick-setup files when that folder is usable, else the built-ins.
QList<ScenePreset> availableScenePresets();
std::optional<ScenePreset> findScenePreset(const QList<ScenePreset> &presets, const QString &id);

struct SceneTextPair
{
    QString label;
    QString value;
    bool operator==(const SceneTextPair &o) const { return label == o.label && value == o.value; }
};

// A scene checked against the instrument's limits.
struct ScenePlan
{
    ScenePreset scene;
    VnaAsyncConfigurator::Mode mode = VnaAsyncConfigurator::Mode::None;
    VnaAsyncConfigurator::FreqSweepProfile freqProfile;
    VnaAsyncConfigurator::PowerSweepProfile powerProfile;
    QList<SceneTextPair> summaryRows;
    QList<SceneTextPair> adjustments;
    QString error;
};

// portCount is the analyser's number of test ports as it reported them; 0 while unknown, which
// refuses nothing.
ScenePlan buildScenePlan(const ScenePreset &scene, const vna_device_limits &limits, quint32 portCount = 0);
double clampSceneFrequency(const vna_device_limits &limits, ScenePlan &plan, double frequencyHz);
QString sceneFormatDisplayName(TraceManager::TraceDataFormat format);

#endif
