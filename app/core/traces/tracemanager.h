/*
 * Keeps the settings of each trace in one map ordered by id and the samples in separate hashes, so
 * a setting can change without touching data. Live samples are filed by S-parameter and shared by
 * the traces that show it, while memory, maths and time-domain samples are filed by trace id.
 * Storing a live trace copies its samples into a paired memory trace, and maths then combines the
 * two point by point into a cached result. Stored results take their number from one shared
 * revision counter. A pair must exist before a memory display mode or maths can be turned on, and
 * maths is refused for time-domain traces.
 */
#ifndef LUMETRA_TRACES_TRACEMANAGER_H
#define LUMETRA_TRACES_TRACEMANAGER_H

#include "device/vnarecords.h"
#include "traces/tdrrecords.h"
#include "traces/tracesamples.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <map>

class QJsonValue;
// Only declared here because its fields use types nested in TraceManager, so its definition has to
// follow the class.
struct TraceDescription;
struct TouchstoneHeaderInfo;

// The trace model of one plot: up to 16 live and memory traces, the live data of all four
// S-parameters, revisions so displays redraw only what changed, and every change as a signal.
// GUI thread only; signals are emitted synchronously from within each operation.
class TraceManager : public QObject, public ITraceDataProvider
{
    Q_OBJECT

public:
    using SParam = VnaRecords::SParam;

    // The numbers are written out because the format helpers below take a plain int and
    // OrdinaryDisplay stores one. Keep each name on its number, and extend the format rules when
    // adding a value.
    enum TraceDataFormat {
        FormatMagnitudeDb = 0,
        FormatMagnitudeLinear = 1,
        FormatPhaseDeg = 2,
        FormatPhaseRad = 3,
        FormatUnwrappedPhase = 4,
        FormatReal = 5,
        FormatImaginary = 6,
        FormatSWR = 7,
        FormatReturnLoss = 8,
        FormatSmithImpedanceRj = 9,
        FormatSmithAdmittanceGjB = 10,
        FormatSmithLinPhase = 11,
        FormatSmithLogPhase = 12,
        FormatSmithRealImg = 13,
        FormatPolarChart = 14,
        FormatTdrImpulseDb = 15,
        FormatTdrImpulseLinear = 16,
        FormatTdrStep = 17,
        FormatTdrImpedance = 18,
        FormatGroupDelay = 19
    };
    Q_ENUM(TraceDataFormat)

    enum SweepType { Frequency = 0, Power = 1, Time = 2, TypeCount = 3 };
    // TypeCount is the number of real sweep types, 3, and not a sweep a trace can run. A new type
    // goes before it and TypeCount moves up by one.
    Q_ENUM(SweepType)

    enum DataMemoryMathOperation { Divide = 0, Add = 1 };
    // The maths code tests for Add alone and treats every other value as Divide, so a third
    // operation needs its own branch there before it has any effect.
    Q_ENUM(DataMemoryMathOperation)

    enum PairDisplayMode { Data = 0, Memory = 1, DataAndMemory = 2 };
    // Memory and DataAndMemory are refused for a live trace without a paired memory. Data is the
    // state of a pair that has no stored mode.
    Q_ENUM(PairDisplayMode)

    enum RenderRoute { Rectangular = 0, Smith = 1 };
    Q_ENUM(RenderRoute)

    static constexpr int MaxTraces = 16;
    // Trace files larger than this are refused before they are read.
    static constexpr qint64 DefaultMaxImportFileBytes = qint64(256) * 1024 * 1024;

    // The display kept while a trace shows its time domain, restored when TDR goes off.
    struct OrdinaryDisplay
    {
        // Format and pairMode are plain ints here, where the live settings use enums. Their
        // defaults of 0 equal FormatMagnitudeDb and Data.
        int format = 0;
        double refLevel = 0.0;
        double scale = 10.0;
        double refPos = 0.0;
        int divisions = 10;
        bool mathEnabled = false;
        int pairMode = 0;
    };

    // Holds settings only. Samples, results and revisions sit in the manager's hashes, so copying
    // a TraceInfo to compare before and after a change copies no sweep data.
    struct TraceInfo
    {
        // Has to equal the key in m_traces; -1 marks an entry that has not been registered yet.
        int id = -1;
        SParam sParam = SParam::S11;
        TraceDataFormat format = FormatMagnitudeDb;
        double refLevel = 0.0;
        double scale = 10.0;
        int divisions = 10;
        double refPosDiv = 0.0;
        // True here but false in TraceDescription, so a trace described without setting the flag
        // does not share this default.
        bool enabled = true;
        // Divides the registry in two: pairing, storing and maths refuse a memory trace where they
        // expect a live one.
        bool isMemory = false;
        QString name;
        SweepType sweepType = Frequency;
        // For a memory trace, the id of the live trace it was stored from. With -1 it has no fixed
        // owner and can be paired only through its S-parameter and name.
        int sourceTraceId = -1;
        // Records that maths is wanted, not that a result exists. It can be true while m_math has
        // no entry, for example when maths was turned on during an incomplete sweep.
        bool mathEnabled = false;
        DataMemoryMathOperation mathOperation = Divide;
        // A live or memory trace with this flag set cannot take part in data/memory maths.
        bool tdrEnabled = false;
        TdrConfiguration tdr;
        QString tdrStatus;
        bool tdrAvailable = false;
        bool tdrSynchronizing = false;
        bool tdrFaulted = false;
        OrdinaryDisplay ordinaryDisplay;
    };

    struct TraceRenderState
    {
        int traceId = -1;
        RenderRoute route = Rectangular;
        bool renderVisible = false;
        bool isActive = false;
        bool hasCompleteData = false;
    };

    struct PeakDetectionParams
    {
        bool enabled = false;
        double threshold = 0.0;
        double minimumProminence = 0.0;
    };

    // Test found before using the numbers. The -1 indexes lie outside any sample range, but x and
    // y of 0.0 could also be real readings.
    struct PeakSearchResult
    {
        bool found = false;
        bool refined = false;
        bool gridMapped = false;
        int index = -1;
        double fractionalIndex = -1.0;
        double x = 0.0;
        double y = 0.0;
    };

    // As with the global search, x and y mean nothing unless found is true, because their defaults
    // are ordinary values.
    struct LocalPeakResult
    {
        bool found = false;
        double fractionalIndex = -1.0;
        double x = 0.0;
        double y = 0.0;
        bool nearestFallback = false;
    };

    explicit TraceManager(QObject *parent = nullptr);
    ~TraceManager() override;

    // --- format families and per-format rules
    static bool isDecibelFormat(int format);
    static bool isSmithFormat(int format);
    static bool isSmithAdmittanceFormat(int format);
    static bool isReflectionOnlyFormat(int format);
    static bool isTdrFormat(int format);
    static bool isNonPhaseFormat(int format);
    static bool isReflectionSParam(SParam sParam);
    static void defaultScaleForFormat(int format, double &refLevel, double &scale);
    static TraceDataFormat coerceFormatForSParam(SParam sParam, TraceDataFormat format);
    static PeakDetectionParams peakDetectionParams(TraceDataFormat format);
    static bool isTdrFormatAllowed(const TdrConfiguration &configuration, TraceDataFormat format);

    // --- value conversion
    static bool convertSamplesToFormat(const TraceSamples *samples, SParam sParam, TraceDataFormat format,
                                       bool frequencySweep, QVector<double> &values);
    static bool groupDelayValues(const TraceSamples &samples, int n, QVector<double> &values);
    static QVector<double> unwrappedPhase(const TraceSamples &samples, int n);
    static QVector<double> smoothForDisplay(TraceDataFormat format, const QVector<double> &values,
                                            double aperture, bool twice);
    static void defaultDisplayScale(SParam sParam, TraceDataFormat format, double &refLevel, double &scale,
                                    int &divisions, double &refPosDiv);
    bool displayValues(int id, QVector<double> &values) const;
    bool autoscaleTrace(int id);

    // --- registry
    int addTrace(const TraceDescription &description);
    bool removeTrace(int id);
    // Returns a pointer into m_traces, or null. It survives adding or removing other traces but
    // dangles once this trace is removed, so look it up again after emitting a signal whose
    // receivers may remove traces.
    const TraceInfo *findTrace(int id) const;
    QVector<int> traceIds() const;
    // The ids come back by value, so a caller can loop over them while slots or removeTrace change
    // the registry.
    QVector<int> liveTraceIds() const;
    QVector<int> memoryTraceIds() const;
    TraceDataFormat traceFormat(int id) const;
    SParam traceSParam(int id) const;
    QString traceSParamName(int id) const;
    double refLevel(int id) const;
    double scale(int id) const;
    double refPosDiv(int id) const;
    bool isTraceEnabled(int id) const;
    bool isMemoryTrace(int id) const;
    bool isTdrEnabled(int id) const;
    // Stays -1 until a trace has been made active.
    int activeTraceId() const { return m_activeTraceId; }
    bool isTraceRenderVisible(int id) const;
    TraceRenderState traceRenderState(int id) const;
    // Compare for inequality only. The counter is shared by all data, so the numbers of one trace
    // may jump, for example from 4 to 9.
    quint64 traceDataRevision(int id) const;

    // ITraceDataProvider
    const TraceSamples *traceData(int traceId) const override;
    bool valueAt(int traceId, double fractionalIndex, double *value) const override;
    bool interpolatedPeak(int traceId, int index, double x, double *value) const override;
    bool isReflection(int traceId) const override;

    // --- setters (false: unknown id or refused value)
    bool setRefLevel(int id, double level);
    bool setScale(int id, double scale);
    bool setDivisions(int id, int divisions);
    bool setRefPosDiv(int id, double position);
    bool setTraceSParam(int id, SParam sParam);
    bool setTraceDisplayFormat(int id, TraceDataFormat format);
    bool setTraceEnabled(int id, bool enabled);
    bool selectTrace(int id);
    bool setActiveTrace(int id) { return selectTrace(id); }
    void clearActiveTrace();

    // --- whole model
    void applySweepType(SweepType sweepType, bool discardAllMemory, int origin);
    void resetTracesToDefaults();
    // setPairDisplayMode calls this with the domain of the trace about to be shown, before it
    // changes the pair mode.
    void setTimeDomainView(bool on);
    bool timeDomainView() const { return m_timeDomainView; }
    bool applyTraceDataBatch(const QVector<TraceFrame> &frames);
    void applySweepSnapshot(const QVector<TraceFrame> &frames);
    void clearLiveData();
    void clearAllData();

    // This and the four inline display setters that follow only store the flag. They emit no
    // signal and take no new revision, so the caller must trigger the redraw.
    void setLogFrequencyAxis(bool on) { m_logFrequencyAxis = on; }
    bool logFrequencyAxis() const { return m_logFrequencyAxis; }
    void setSmoothCurveInterpolation(bool on) { m_smoothCurveInterpolation = on; }
    bool smoothCurveInterpolation() const { return m_smoothCurveInterpolation; }
    void setSmoothingEnabled(bool on) { m_smoothingEnabled = on; }
    bool smoothingEnabled() const { return m_smoothingEnabled; }
    // Double smoothing does not depend on the plain smoothing flag: the maths display path smooths
    // when either one is set.
    void setDoubleSmoothing(bool on) { m_doubleSmoothing = on; }
    bool doubleSmoothing() const { return m_doubleSmoothing; }
    void setSmoothingAperture(double percent);
    double smoothingAperture() const { return m_smoothingAperture; }

    // --- memory traces and data/memory maths
    int pairedMemoryTraceId(int liveId) const;
    int memoryTraceIdFor(int liveId) const { return pairedMemoryTraceId(liveId); }
    // Tests for a positive id because the lookup answers -1 when there is no pair.
    bool hasPairedMemory(int liveId) const { return pairedMemoryTraceId(liveId) > 0; }
    int storeDataToMemory(int liveId);
    bool isProgressiveMemoryCaptureActive(int liveId) const;
    void stopProgressiveMemoryCaptures();
    // Replaces the samples of an existing pair only. It never creates a memory trace;
    // storeDataToMemory has to come first.
    bool updateMemoryFromSamples(int liveId, const TraceSamples &samples);
    PairDisplayMode pairDisplayMode(int liveId) const;
    bool setPairDisplayMode(int liveId, PairDisplayMode mode);
    bool enableDataMemoryMath(int liveId, DataMemoryMathOperation operation);
    bool disableDataMemoryMath(int liveId);
    bool isDataMemoryMathEnabled(int id) const;
    DataMemoryMathOperation dataMemoryMathOperation(int id) const;
    bool hasCompatibleMemoryData(int liveId) const;
    bool recomputeDataMemoryMath(int liveId);
    bool dataMemoryMathValues(int liveId, const TraceSamples &samples, QVector<double> &values) const;
    void syncPairedMemoryDisplay(int liveId);
    void clearMemoryTraces();
    QString memorySourceName() const { return m_memorySourceName; }

    // --- peaks and lookups
    PeakSearchResult searchPeak(int id, bool refine) const;
    int peakIndex(int id, bool findMinimum) const;
    LocalPeakResult findLocalPeak(int id, double x, double xMin, double xMax) const;

    // --- time domain
    bool setTraceTdrEnabled(int id, bool enabled, bool explicitIntent);
    // Every live trace back in the frequency domain (a preset, a state replacing this one).
    void switchTdrOff();
    void setTraceTdrIntent(int id, const QString &mode, const QString &window, double velocityFactor);
    void setTraceTdrState(int id, bool available, bool synchronizing, const QString &status, bool faulted);
    void setTraceTdrStatus(int id, const QString &status, bool invalidate);
    void applyTdrConfiguration(int id, const TdrConfiguration &configuration);
    bool applyTdrResult(int id, const TdrResult &result);
    void setTdrTimeAxis(bool time);
    bool tdrTimeAxis() const { return m_tdrTimeAxis; }
    bool requestTdrRetry(int id);
    const TdrResult *tdrResult(int id) const;

    // --- trace files (error texts are for the user; null when not wanted)
    bool exportSParametersCsv(const QString &path, const QString &stimulusLabel,
                              QString *error = nullptr) const;
    bool exportTraceCsv(int traceId, const QString &path, const QString &stimulusLabel,
                        QString *error = nullptr) const;
    bool writeTraceCsv(SParam sParam, const TraceSamples &samples, const QString &path,
                       const QString &stimulusLabel, QString *error = nullptr) const;
    QVector<int> importCsv(const QString &path, bool keepExisting, QString *error = nullptr);
    // A two-port file always holds all four parameters; those the traces lack are written as
    // zero and named in notMeasured, so the caller can tell the user.
    bool exportTouchstone(const QString &path, const TouchstoneHeaderInfo &info, QString *error = nullptr,
                          QStringList *notMeasured = nullptr) const;
    QVector<int> importTouchstone(const QString &path, bool keepExisting, QString *error = nullptr);
    // Stores the limit unchecked, so a zero or negative value is accepted here as it is.
    void setMaxImportFileBytes(qint64 bytes) { m_maxImportFileBytes = bytes; }

    // --- saved trace state of one plot (the "traces" object of a plot's saved state)
    QJsonObject serializeTraces() const;
    // True when at least one trace entry was applied. Entries are checked before anything
    // changes, so a state that yields nothing leaves the traces as they were.
    bool deserializeTraces(const QJsonObject &state, QString *error = nullptr);
    // The same from JSON text; text that does not parse is refused with a message.
    bool restoreTraceState(const QByteArray &json, QString *error = nullptr);
    qint64 maxImportFileBytes() const { return m_maxImportFileBytes; }

signals:
    void traceTdrIntentChanged(int traceId, bool explicitIntent, int editedFields = 0);
    void traceTdrRetryRequested(int traceId);
    void traceTdrStateChanged(int traceId);
    void axisDomainChanged(bool distance);
    void traceAdded(int traceId);
    void traceAboutToBeRemoved(int traceId);
    void traceRemoved(int traceId);
    // The enum is spelled VnaRecords::SParam and not by the class alias, because Qt compares
    // signal argument types by their written names in string-based connections.
    void traceSParamChanged(int traceId, VnaRecords::SParam newParam);
    void traceDataChanged(int traceId);
    void traceSnapshotChanged(int traceId, bool completeSnapshot);
    // The enum types are qualified with the class name for the same reason, so that connections
    // and queued delivery see the full type name.
    void traceDisplayFormatChanged(int traceId, TraceManager::TraceDataFormat prevFormat,
                                   TraceManager::TraceDataFormat newFormat);
    // In the memory code this and the other setting signals go out only after all fields of the
    // trace are written, so a slot never sees half of a copied display setup.
    void traceRefLevelChanged(int traceId, double newLevel);
    void traceScaleChanged(int traceId, double newScale);
    void traceDivisionsChanged(int traceId, int divisions);
    void traceRefPosChanged(int traceId, double refPosDiv);
    void traceEnabledChanged(int traceId, bool enabled);
    void traceRenderStateChanged(int traceId);
    void selectedTraceChanged(int selectedTraceId);
    // Carries the live trace's id even when the memory side changed. It follows both a new store
    // and a change of pair mode.
    void dataMemoryPairChanged(int liveTraceId);
    void progressiveMemoryCaptureStateChanged(int liveTraceId, bool active);
    // Sent only when maths goes from off to on or back. A change of operation while maths stays on
    // is announced by the presentation signal alone.
    void dataMemoryMathStateChanged(int liveTraceId, bool enabled);
    void dataMemoryMathPresentationChanged(int liveTraceId);
    void traceVisibilityChanged(int traceId, bool visible);
    void traceDisplayVisibilityChanged(int traceId, bool visible);
    void activeTraceChanged(int activeTraceId);
    // After a store the list names all memory traces present, not just the one written.
    void memTracesLoaded(const QVector<int> &memIds);
    void memTracesCleared();

private:
    // The saved trace state, entry by entry: read and checked first, then applied.
    struct PlannedEntry;
    // Static, so it cannot touch the traces: it can only add to the registry and the plan it is
    // handed.
    static bool planTraceEntry(const QJsonValue &element, QMap<int, bool> &registry,
                               QVector<PlannedEntry> &plan);
    bool applyTraceEntry(const PlannedEntry &p);
    void applySavedTdr(const PlannedEntry &p, int id, TraceInfo *t);
    void applySavedDisplay(const PlannedEntry &p, int id);

    // The writable lookup. Changes made through it emit nothing and take no revision; the caller
    // has to do both.
    TraceInfo *trace(int id);
    const TraceInfo *trace(int id) const { return findTrace(id); }
    // Negative when no id is free. Callers check this before changing anything else.
    int nextFreeTraceId() const;
    // Returns the current number and then advances, so the first is 1, the next 2. Take a fresh
    // one whenever samples are replaced, or readers will keep showing the old curve.
    quint64 nextRevision() { return m_revision++; }
    int displayOwner(int id) const;
    // Takes the trace that should preferably be active: the memory trace when only memory is
    // shown, the live one otherwise.
    void ensureActiveTrace(int preferred);
    void notifyRenderState(int id, bool displayOnly);
    void notifyPairRenderState(int id, bool displayOnly);
    void setCaptureFlag(int liveId, bool active, bool emitSignal);
    void rebuildTdrAxis(int id);
    bool tdrDisplayValues(const TraceInfo &info, QVector<double> &values) const;
    bool readImportFile(const QString &path, QByteArray &content, QString *error) const;
    int targetMemoryTrace(SParam sParam, bool keepExisting, SweepType sweepType);
    int storeImportedMemoryTrace(SParam sParam, const QVector<double> &x, const QVector<double> &re,
                                 const QVector<double> &im, const QString &path, bool keepExisting,
                                 SweepType sweepType);

    // Besides the order, std::map keeps entries at fixed addresses, which lets TraceInfo pointers
    // outlive the insertion of another trace.
    std::map<int, TraceInfo> m_traces; // ascending ids
    // Two live traces that show the same S-parameter read this one entry.
    QHash<int, TraceSamples> m_live;   // by S-parameter value
    QHash<int, quint64> m_liveRevision;
    // A missing entry counts as incomplete. Maths results are cached only for a complete sweep.
    QHash<int, bool> m_liveComplete;
    // Keyed like m_live. When it has samples, storeDataToMemory prefers them to the current live
    // data; stopping the captures empties it.
    QHash<int, TraceSamples> m_heldSnapshot;
    QHash<int, TraceSamples> m_memory; // by trace id
    QHash<int, quint64> m_memoryRevision;
    // Keyed by live trace id and not by S-parameter, because two traces of one S-parameter may use
    // different operations or memories.
    QHash<int, TraceSamples> m_math;
    QHash<int, quint64> m_mathRevision;
    // While true for a live trace, its memory does not count as compatible, so maths cannot be
    // turned on.
    QHash<int, bool> m_progressiveCapture;
    // Keyed by live trace id. Data is stored by leaving the entry out.
    QHash<int, PairDisplayMode> m_pairMode;
    // Holds entries for live and for memory traces, since storing a time-domain trace copies its
    // result under the memory's id.
    QHash<int, TdrResult> m_tdrResult;
    QHash<int, TraceSamples> m_tdrSamples;
    QHash<int, quint64> m_tdrRevision;

    QString m_memorySourceName;
    int m_activeTraceId = -1;
    quint64 m_revision = 1;
    bool m_timeDomainView = false;
    bool m_tdrTimeAxis = false;
    bool m_logFrequencyAxis = false;
    bool m_smoothingEnabled = false;
    bool m_doubleSmoothing = false;
    double m_smoothingAperture = 1.5;
    bool m_smoothCurveInterpolation = false;
    qint64 m_maxImportFileBytes = DefaultMaxImportFileBytes;
};

// What addTrace is given; callers fill it from their settings or from a file.
struct TraceDescription
{
    TraceManager::SParam sParam = TraceManager::SParam::S11;
    TraceManager::TraceDataFormat format = TraceManager::FormatMagnitudeDb;
    double refLevel = 0.0;
    double scale = 10.0;
    bool enabled = false;
    int divisions = 10;
    double refPosDiv = 0.0;
    bool isMemory = false;
    // A memory trace without a source id pairs with a live trace only if its name starts with
    // "Data Memory ".
    QString name;
    TraceManager::SweepType sweepType = TraceManager::Frequency;
    // Leave at -1 when the live trace is not known; the pairing lookup then falls back to
    // S-parameter and name.
    int sourceTraceId = -1;
};

// Reflection-only formats need S11 or S22; everything else goes with any S-parameter.
bool isFormatAllowedForSParam(int sParam, int format);

#endif
