#ifndef LUMETRA_RUNTIME_VNAPROPERTYMANAGER_H
#define LUMETRA_RUNTIME_VNAPROPERTYMANAGER_H

#include "device/vnaasyncconfigurator.h"
#include "runtime/typedproperties.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>

// The instrument's sweep settings as named properties in the process-wide registry. Applied
// configurations, device limits and the running state flow in; a finished edit of a property
// becomes a request to the device worker. The properties belong to the registry.
class VnaPropertyManager : public QObject
{
    Q_OBJECT

public:
    using DoubleProperty = PropertySystem::NumericProperty<double>;
    using IntProperty = PropertySystem::NumericProperty<int>;
    using UIntProperty = PropertySystem::NumericProperty<unsigned int>;
    using ByteProperty = PropertySystem::NumericProperty<unsigned char>;
    using ModeProperty = PropertySystem::EnumProperty<VnaAsyncConfigurator::Mode>;
    using SettingModeProperty = PropertySystem::EnumProperty<VnaAsyncConfigurator::ModeSettings>;
    using SweepTypeProperty = PropertySystem::EnumProperty<VnaAsyncConfigurator::SweepType>;

    // The shown trace-points maximum until an instrument reports its own.
    static constexpr quint32 DefaultMaximumPoints = 5001;

    explicit VnaPropertyManager(VnaAsyncConfigurator *configurator, QObject *parent = nullptr);

    int sweepSettingMode() const;
    void setSweepMode(int mode);
    void applyFrequencySweep(const VnaAsyncConfigurator::FreqSweepProfile &profile);
    void applyPowerSweep(const VnaAsyncConfigurator::PowerSweepProfile &profile);
    void applyDeviceLimits(const vna_device_limits &limits, const std::pair<bool, double> &dwell);
    void setSweepRunning(bool running);
    void setSParamMask(quint8 mask);

    // The property pointers; null only when a name could not be registered.
    ModeProperty *sweepModeProperty() const { return m_sweepMode; }
    SettingModeProperty *sweepSettingModeProperty() const { return m_sweepSettingMode; }
    SweepTypeProperty *sweepTypeProperty() const { return m_sweepType; }
    DoubleProperty *startFrequencyProperty() const { return m_startFrequency; }
    DoubleProperty *stopFrequencyProperty() const { return m_stopFrequency; }
    DoubleProperty *spanFrequencyProperty() const { return m_spanFrequency; }
    DoubleProperty *powerLevelProperty() const { return m_powerLevel; }
    DoubleProperty *centerFrequencyProperty() const { return m_centerFrequency; }
    DoubleProperty *startPowerProperty() const { return m_startPower; }
    DoubleProperty *stopPowerProperty() const { return m_stopPower; }
    DoubleProperty *ifBandwidthProperty() const { return m_ifBandwidth; }
    DoubleProperty *dwellTimeProperty() const { return m_dwellTime; }
    IntProperty *averageCountProperty() const { return m_averageCount; }
    ByteProperty *sParamProperty() const { return m_sParam; }
    UIntProperty *tracePointsProperty() const { return m_tracePoints; }
    DoubleProperty *freqStepProperty() const { return m_freqStep; }
    DoubleProperty *powerStepProperty() const { return m_powerStep; }
    UIntProperty *sweepRunningProperty() const { return m_sweepRunning; }

signals:
    void sweepSettingModeChanged(int mode);
    // An entry was refused (or corrected) before it reached the instrument; text says why.
    void entryRefused(const QString &text);
    // The user finished editing one of the properties (before it is requested).
    void userEdited();

private:
    template <typename P, typename V> P *registerProperty(const char *name, const V &initial);
    void setEnumOptions(PropertySystem::IProperty *property, const QList<std::pair<int, QString>> &options);
    void updateReadOnly(bool powerMode);
    // The constructor's steps.
    void registerSweepChoices();
    void registerStimulusProperties();
    void registerAcquisitionProperties();
    void registerStepProperties();
    void wireProperties();
    void connectEditHandlers();

    // Edit handlers.
    void editFrequencyProfile(VnaAsyncConfigurator::FrequencyEdit edit,
                              const std::function<void(VnaAsyncConfigurator::FreqSweepProfile &)> &change);
    void onFrequencyEdgeEdited(bool startEdited);
    void onSpanEdited();
    void onCenterEdited();
    void onPointsEdited();
    void onFreqStepEdited();
    void onPowerStepEdited();
    void onPowerRangeEdited(bool startEdited);
    void onSweepModeEdited();
    void onSweepSettingModeEdited();
    void onRunningEdited();
    void onIfbwOrDwellEdited(bool ifbw);

    void syncSParamMask();
    void onFrequencySweepRejected();

    VnaAsyncConfigurator::FreqSweepProfile frequencyProfileFromProperties() const;
    VnaAsyncConfigurator::PowerSweepProfile powerProfileFromProperties() const;
    bool powerRangeAccepted(double start, double stop) const;
    bool clampPowerRange(VnaAsyncConfigurator::PowerSweepProfile &profile);
    quint32 maximumPoints() const;
    void requestFrequency(const VnaAsyncConfigurator::FreqSweepProfile &profile,
                          VnaAsyncConfigurator::FrequencyEdit edit);
    void requestPower(const VnaAsyncConfigurator::PowerSweepProfile &profile);

    QPointer<VnaAsyncConfigurator> m_configurator;
    bool m_powerMode = false;
    bool m_sParamSyncPending = false;
    quint8 m_requiredSParamMask = 1;

    ModeProperty *m_sweepMode = nullptr;
    SettingModeProperty *m_sweepSettingMode = nullptr;
    SweepTypeProperty *m_sweepType = nullptr;
    DoubleProperty *m_startFrequency = nullptr;
    DoubleProperty *m_stopFrequency = nullptr;
    DoubleProperty *m_spanFrequency = nullptr;
    DoubleProperty *m_powerLevel = nullptr;
    DoubleProperty *m_centerFrequency = nullptr;
    DoubleProperty *m_startPower = nullptr;
    DoubleProperty *m_stopPower = nullptr;
    DoubleProperty *m_ifBandwidth = nullptr;
    DoubleProperty *m_dwellTime = nullptr;
    IntProperty *m_averageCount = nullptr;
    ByteProperty *m_sParam = nullptr;
    UIntProperty *m_tracePoints = nullptr;
    DoubleProperty *m_freqStep = nullptr;
    DoubleProperty *m_powerStep = nullptr;
    UIntProperty *m_sweepRunning = nullptr;
};

// The frequency and power profiles of a configuration; an empty profile reads as the default,
// one of another type as unknown (false).
bool frequencyProfileOf(const VnaAsyncConfigurator::AppliedConfig &config,
                        VnaAsyncConfigurator::FreqSweepProfile *profile);
bool powerProfileOf(const VnaAsyncConfigurator::AppliedConfig &config,
                    VnaAsyncConfigurator::PowerSweepProfile *profile);

#endif
