#ifndef TESSORAD_MODEL_SWEEPENGINE_H
#define TESSORAD_MODEL_SWEEPENGINE_H

#include "model/analyzermodel.h"
#include "model/sweepsettings.h"
#include "model/traceframe.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

class MeasurementProcessing;
class QTimer;
class TwoPortNetwork;

// The acquisition: sweeps over the configured grid with the hardware's timing, measuring each
// point through the analyser model as its time comes, single or continuous, and hands out the
// latest data as trace frames and text traces. Progress is computed from a monotonic clock; a
// timer only makes sure the clock is looked at while nobody asks (at the end of each sweep, so
// that its end is heard of in time), so the state is always exactly where the clock says,
// whatever the timer's jitter.
class SweepEngine : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // monotonic nanoseconds

    // The tick under a test's clock or while stalled; otherwise it waits for the sweep's end,
    // but never longer than MaxTickMs.
    static constexpr int TickMs = 10;
    static constexpr int MaxTickMs = 100;
    static constexpr double DefaultPllSettlingUs = 20.0;
    // The receivers clip above this stimulus level.
    static constexpr double OverloadLevelDbm = 8.0;

    enum class Stall {
        Off,
        On,   // the sweep stops moving while it still reports running
        Once, // as On, until the next RUN
    };

    // One sweep's data: averaged raw readings of every measured point (all four S-parameters, as
    // a full correction needs them), with the stimulus of each.
    struct Sweep
    {
        quint64 id = 0;
        quint64 controlGeneration = 0;
        qint64 startNs = 0;
        QVector<double> x;         // Hz, dBm, or seconds for a zero-span sweep
        QVector<double> frequency; // stimulus frequency of each point
        // Points the clock has passed; with `lazyFrom` below the size, the readings from there on
        // are placeholders that materialize() fills when someone looks.
        QVector<SMatrix> raw;
        int lazyFrom = 0;
        quint32 levelBefore = 0;  // sweeps in the average before this one
        quint32 averageLevel = 0; // sweeps in the average this one hands out
        quint32 faultFlags = 0;   // frame flags unlocked, overload, unleveled seen while measuring
        bool complete = false;
        bool runningAfter = false; // the acquisition went on after this sweep ended
        double endPosition = 0.0;
        // The handed-out values of the points measured so far, under the processing generation
        // they were computed with; frames of a growing sweep only process the new points.
        mutable QVector<SMatrix> processed;
        mutable quint64 processedGeneration = 0;
    };

    struct TracePoint
    {
        double x;
        float real;
        float imag;
    };

    enum class FrameStatus { Frame, NoData };

    explicit SweepEngine(quint64 seed, QObject *parent = nullptr);
    ~SweepEngine() override;

    // Tests drive time themselves; the clock must never run backwards.
    void setClock(Clock clock);
    qint64 now() const;

    const SweepSettings &settings() const { return m_settings; }
    // Takes a new configuration; returns whether anything changed. A change starts a new
    // configuration generation, drops the data of the old one and restarts a running sweep.
    bool applySettings(const SweepSettings &settings);
    // *RST: default sweep, continuous mode, stopped.
    void preset();

    // RUN (re)starts a sweep, STOP aborts it; in single mode a sweep ends the acquisition.
    void run();
    void stop();
    void setSingle(bool single);
    bool isRunning();
    bool isSingle() const { return m_single; }

    // Brings the acquisition up to the clock.
    void advance();
    void advanceTo(qint64 nowNs);

    SweepTiming timing() const;
    // Positions of the acquisition: the point being measured while running, the last one
    // measured otherwise.
    double frequencyPosition();
    double powerPosition();
    double timePosition();
    // The position of the sweep's own axis (what a frame reports).
    double position();

    void setStall(Stall stall);
    Stall stall() const { return m_stall; }
    // A continuous acquisition stops by itself after this many more sweeps (0: never).
    void setStopAfter(quint32 sweeps) { m_stopAfter = sweeps; }
    void setTimeScale(double scale);
    void setPllSettlingUs(double microseconds);
    // Fault flags (TraceFrame::Unlocked, Overload, Unleveled) forced on.
    void setForcedFaults(quint32 flags) { m_forcedFaults = flags; }
    quint32 forcedFaults() const { return m_forcedFaults; }
    // Overload now: forced, or a stimulus above the receivers' range while measuring.
    bool overloadNow();

    const AnalyzerModel &analyzer() const { return m_analyzer; }
    // The network the "dut" knobs connect (the filter by default). Swapping it is physical: no
    // counter moves.
    void setDeviceUnderTest(std::shared_ptr<const TwoPortNetwork> network);
    std::shared_ptr<const TwoPortNetwork> deviceUnderTest() const { return m_base; }
    // What is cabled in front of the device under test and may switch between sweeps (a
    // calibration unit): given the device under test, the network the ports see, and a key that
    // changes whenever that network does. Looked at when a sweep starts.
    using PortOverlay = std::function<std::shared_ptr<const TwoPortNetwork>(
        const std::shared_ptr<const TwoPortNetwork> &deviceUnderTest, QByteArray *key)>;
    void setPortOverlay(PortOverlay overlay);
    // What the ports saw when the last sweep started: the device under test with the overlay.
    std::shared_ptr<const TwoPortNetwork> networkAtPorts() const { return m_dut; }
    // Correction of the handed-out data; null for raw data. Starts a processing generation.
    void setProcessing(std::shared_ptr<const MeasurementProcessing> processing);
    std::shared_ptr<const MeasurementProcessing> processing() const { return m_processing; }
    // De-embedding applied on top of the correction (null for none); kept apart from the
    // correction so activating or resetting a calibration leaves it in place.
    void setDeembedding(std::shared_ptr<const MeasurementProcessing> deembedding);
    quint8 dataStage() const;

    // Identity and counters as frames carry them.
    QByteArray serverIdentity() const { return m_serverIdentity; }
    quint64 deviceSession() const { return m_deviceSession; }
    quint64 configGeneration() const { return m_configGeneration; }
    quint64 processingGeneration() const { return m_processingGeneration; }
    quint64 controlGeneration() const { return m_controlGeneration; }
    quint64 physicalSweep() const { return m_physicalSweep; }
    quint64 frameSequence() const { return m_frameSequence; }
    void newDeviceSession();
    void newServerIdentity();
    // Trace requests served, frames and text traces apart: what a client's polling costs.
    void noteTraceRequest(bool frame) { ++(frame ? m_frameRequests : m_textTraceRequests); }
    quint64 frameRequests() const { return m_frameRequests; }
    quint64 textTraceRequests() const { return m_textTraceRequests; }

    // The frame a client gets now: a complete sweep it has not had yet, else the growing prefix
    // of the sweep in progress, else the last complete sweep again (the same frame, so the
    // client sees a duplicate), else nothing.
    FrameStatus latestFrame(QByteArray *frame, TraceFrame::Header *header = nullptr);
    // The frame of the last complete sweep, without counting it as handed out (for listeners
    // of sweepCompleted; it does not move the clock).
    FrameStatus completeFrame(QByteArray *frame, TraceFrame::Header *header = nullptr);
    // What the text traces are made of right now: equal snapshots give the same text.
    struct TextSnapshot
    {
        quint64 currentId = 0;
        int currentPoints = 0;
        quint64 completeId = 0;
        int completePoints = 0;
        quint64 configGeneration = 0;
        quint64 processingGeneration = 0;
        quint32 points = 0;
        quint32 traceMask = 0;
        bool operator==(const TextSnapshot &o) const
        {
            return currentId == o.currentId && currentPoints == o.currentPoints &&
                   completeId == o.completeId && completePoints == o.completePoints &&
                   configGeneration == o.configGeneration && processingGeneration == o.processingGeneration &&
                   points == o.points && traceMask == o.traceMask;
        }
        bool operator!=(const TextSnapshot &o) const { return !(*this == o); }
    };
    // Brings the acquisition up to the clock first, as textTrace does.
    TextSnapshot textSnapshot();
    // One trace as the instrument's trace buffer holds it: the points of the sweep in progress,
    // and behind them the points of the last complete sweep.
    QVector<TracePoint> textTrace(quint32 traceBit);
    // The corrected S-parameters of one point of a stored sweep.
    SMatrix processedPoint(const Sweep &sweep, int index) const;
    // The same for the sweep's first `count` points at once, kept with the sweep.
    const QVector<SMatrix> &processedPoints(const Sweep &sweep, int count) const;

    // With every reading of the sweep measured.
    const Sweep *currentSweep();
    const Sweep *lastCompleteSweep();
    // The receivers' noise level; readings the clock has passed keep the noise they had.
    void setNoiseScale(double scale);

signals:
    void acquisitionChanged(bool running);
    void sweepCompleted(quint64 sweepId);

private:
    struct CachedFrame
    {
        bool valid = false;
        quint64 sweepId = 0;
        int points = 0;
        bool complete = false;
        bool running = false;
        quint64 processingGeneration = 0;
        quint64 deviceSession = 0;
        QByteArray serverIdentity;
        QByteArray bytes;
        TraceFrame::Header header;
    };

    void startSweep(qint64 startNs);
    // The noiseless raw reading of a point of the current configuration, computed on first use
    // and kept until the configuration or the network changes: a sweep only adds noise to it.
    const SMatrix &fixedResponse(quint32 index);
    void dropFixedResponse();
    void measurePoint(Sweep &sweep);
    // Noise is drawn only for sweeps somebody looks at: an idle fast sweep would otherwise spend
    // most of its time on readings nobody fetches. The draw is keyed by sweep and point, so a late
    // reading equals the one measured on time as long as nothing it depends on has changed, and
    // every such change materializes what is pending first.
    bool canDefer() const;
    void materialize(Sweep &sweep);
    void materializeAll();
    void completeSweep();
    void clearData();
    // Takes the overlay's view of the ports when it changed (or always, with `force`).
    void refreshPorts(bool force);
    void setRunning(bool running);
    void scheduleTick();
    quint32 positionIndex() const;
    double currentTime() const;
    double currentPosition() const;
    double endPositionOf(const Sweep &sweep) const;
    const CachedFrame &frameFor(Sweep &sweep, bool complete);

    SweepSettings m_settings;
    AnalyzerModel m_analyzer;
    std::shared_ptr<const TwoPortNetwork> m_base;
    std::shared_ptr<const TwoPortNetwork> m_dut; // m_base as the ports see it
    PortOverlay m_portOverlay;
    QByteArray m_portKey;
    QVector<SMatrix> m_fixed;
    QVector<bool> m_fixedKnown;
    SMatrix m_switchedValue;
    std::shared_ptr<const MeasurementProcessing> m_processing;
    std::shared_ptr<const MeasurementProcessing> m_deembedding;
    Clock m_clock;
    QElapsedTimer m_elapsed;
    QTimer *m_timer;
    qint64 m_tickEndNs = -1; // the sweep end the timer waits for
    qint64 m_lastAdvanceNs = 0;

    bool m_running = false;
    bool m_single = false;
    Stall m_stall = Stall::Off;
    quint32 m_stopAfter = 0;
    double m_timeScale = 1.0;
    double m_pllSettlingUs = DefaultPllSettlingUs;
    quint32 m_forcedFaults = 0;

    std::optional<Sweep> m_current;
    std::optional<Sweep> m_lastComplete;
    quint64 m_deliveredCompleteId = 0;
    // One frame of each kind, so handing the same snapshot out again repeats its sequence.
    CachedFrame m_completeFrame;
    CachedFrame m_partialFrame;

    QByteArray m_serverIdentity;
    quint64 m_deviceSession = 0;
    quint64 m_configGeneration = 1;
    quint64 m_processingGeneration = 1;
    quint64 m_controlGeneration = 0;
    quint64 m_physicalSweep = 0;
    quint64 m_frameSequence = 0;
    quint64 m_frameRequests = 0;
    quint64 m_textTraceRequests = 0;
};

#endif
