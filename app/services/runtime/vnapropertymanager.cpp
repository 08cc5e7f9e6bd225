/*
 * Ties the registry's named sweep properties, which the controls bind to, to VnaAsyncConfigurator
 * in both directions. An edit arrives through editingFinished, is laid over the profile in
 * requestedConfig and goes out through requestFrequency or requestPower; a switch of mode builds
 * its profile from the properties instead. State comes back through applyFrequencySweep,
 * applyPowerSweep and applyDeviceLimits, which write values, limits and read-only flags. The
 * properties must be registered before wireProperties connects them, and the step properties after
 * the span, powers and points they are computed from. The S-parameter mask has its own path, which
 * can wait until a calibration has ended.
 */
#include "runtime/vnapropertymanager.h"

#include "device/instrumentidentity.h"
#include "propertysystem/propertymanager.h"
#include "propertysystem/unitadapterfactory.h"

#include <QDebug>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>
#include <limits>

using Cfg = VnaAsyncConfigurator;
using PropertySystem::IProperty;
using PropertySystem::PropertyManager;
using PropertySystem::PropertyMetadata;

namespace {

constexpr const char *Step125 = "125";

// Picks out the calibration types for which syncSParamMask replaces the wanted mask by all
// S-parameters. A type added to the enum counts as false until it is named here.
bool isFreqCalibration(Cfg::CalibrationType type)
{
    return type == Cfg::CalibrationType::OSL_12 || type == Cfg::CalibrationType::SOLT_12 ||
           type == Cfg::CalibrationType::Through_12 || type == Cfg::CalibrationType::TRL_12;
}

// The fallback stands in for a property that is null, as registerProperty leaves it when the name
// is taken by another type. A property that exists gives its own value, even if that is 0.
double toDouble(const IProperty *property, double fallback = 0.0)
{
    return property ? property->value().toDouble() : fallback;
}

quint32 toPoints(const IProperty *property, quint32 fallback)
{
    return property ? PropertyNumbers::toCount(property->value().toDouble()) : fallback;
}

// Runs the setter at once, so lambdas may capture locals by reference. A null property or missing
// metadata is skipped, which spares the callers a check of their own.
void setMeta(IProperty *property, const std::function<void(PropertyMetadata *)> &set)
{
    if (property && property->metadata())
        set(property->metadata());
}

// Formats a frequency for messages through the same "Frequency" unit adapter name that the
// frequency properties carry as their unit, with the same six decimals, so a refusal reads like
// the entry field.
QString frequencyText(double hz)
{
    auto adapter = Adapters::UnitAdapterFactory::createAdapter(QStringLiteral("Frequency"));
    adapter->setDecimals(6);
    adapter->setRealValue(hz);
    return adapter->getInputText();
}

} // namespace

// Tells "nothing set yet" from "something else is set": an invalid variant gives true and a
// default profile, a variant of another type gives false. On false the output holds defaults too,
// so a caller must not send it on.
bool frequencyProfileOf(const Cfg::AppliedConfig &config, Cfg::FreqSweepProfile *profile)
{
    *profile = Cfg::FreqSweepProfile();
    if (!config.profile.isValid())
        return true;
    // The exact type is compared as well because canConvert is also true for types that merely
    // have a conversion registered.
    if (!config.profile.canConvert<Cfg::FreqSweepProfile>() ||
        config.profile.userType() != qMetaTypeId<Cfg::FreqSweepProfile>())
        return false;
    *profile = config.profile.value<Cfg::FreqSweepProfile>();
    return true;
}

// The counterpart of frequencyProfileOf for power sweeps, with the same results: true and defaults
// for an invalid variant, false for a foreign type.
bool powerProfileOf(const Cfg::AppliedConfig &config, Cfg::PowerSweepProfile *profile)
{
    *profile = Cfg::PowerSweepProfile();
    if (!config.profile.isValid())
        return true;
    if (config.profile.userType() != qMetaTypeId<Cfg::PowerSweepProfile>())
        return false;
    *profile = config.profile.value<Cfg::PowerSweepProfile>();
    return true;
}

// Creates the property, or takes over the one already registered under that name and puts it back
// to the initial value. The result is null when the name belongs to another type; members
// therefore can be null, and the code below checks them before use.
template <typename P, typename V> P *VnaPropertyManager::registerProperty(const char *name, const V &initial)
{
    const QString key = QString::fromLatin1(name);
    PropertyManager *registry = PropertyManager::instance();
    IProperty *existing = registry->getProperty(key).data();
    if (!existing)
        return registry->createProperty<P>(key, initial);
    // The registry outlives the manager: a later one in the same process (a window opened again)
    // carries on with the properties of the first, so the controls bound by name keep working,
    // and creates none twice.
    P *property = dynamic_cast<P *>(existing);
    // A type clash is logged and not fatal: the manager goes on without this one property, and the
    // handlers for it are never connected.
    if (!property)
        qWarning() << "VnaPropertyManager: property" << key << "is registered with another type";
    else
        property->setValue(QVariant::fromValue(initial));
    return property;
}

VnaPropertyManager::VnaPropertyManager(Cfg *configurator, QObject *parent)
    : QObject(parent), m_configurator(configurator)
{
    // Registered in this order, which the registry keeps.
    registerSweepChoices();
    registerStimulusProperties();
    registerAcquisitionProperties();
    registerStepProperties();
    // The numbers are compared with or cast to the Cfg enums in the edit handlers, so an option's
    // value must stay equal to its enumerator. The order of the list and the texts carry no such
    // meaning.
    setEnumOptions(m_sweepMode, {{0, tr("Freq Sweep")}, {1, tr("Pwr Sweep")}});
    setEnumOptions(m_sweepSettingMode,
                   {{0, tr("Linear Freq")}, {1, tr("Log Freq")}, {2, tr("Power")}, {3, tr("CW")}});
    setEnumOptions(m_sweepType, {{0, tr("Linear")}, {1, tr("Logarithmic")}});

    // Must come last: it connects only to the properties that exist by now and reads the initial
    // S-parameter mask.
    wireProperties();
}

void VnaPropertyManager::registerSweepChoices()
{
    m_sweepMode = registerProperty<ModeProperty>("VNA_Sweep_Mode", int(Cfg::Mode::FreqSweep));
    m_sweepSettingMode = registerProperty<SettingModeProperty>("VNA_Sweep_Setting_Mode",
                                                               int(Cfg::ModeSettings::FreqLinearSweep));
    m_sweepType = registerProperty<SweepTypeProperty>("VNA_Sweep_Type", int(Cfg::SweepType::Linear));
}

// The initial values describe one sweep and must agree with each other, since nothing computes
// them here: 10 MHz to 6 GHz has a span of 5990 MHz and a centre of 3005 MHz. Change one edge and
// the span and centre have to change too.
void VnaPropertyManager::registerStimulusProperties()
{
    m_startFrequency = registerProperty<DoubleProperty>("VNA_Start_Frequency", 10e6);
    setMeta(m_startFrequency, [](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Frequency"));
        m->setDecimals(6);
        m->setStep(100e6);
    });
    m_stopFrequency = registerProperty<DoubleProperty>("VNA_Stop_Frequency", 6e9);
    setMeta(m_stopFrequency, [](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Frequency"));
        m->setDecimals(6);
        m->setStep(100e6);
    });
    m_spanFrequency = registerProperty<DoubleProperty>("VNA_Span_Frequency", 5990e6);
    setMeta(m_spanFrequency, [](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Frequency"));
        m->setDecimals(6);
        m->setMinValue(0.0);
        // Written through the generic STEP key because this step is a text and not a number as in
        // setStep.
        m->setProperty(PropertyMetadata::STEP, QString::fromLatin1(Step125));
    });
    m_powerLevel = registerProperty<DoubleProperty>("VNA_Power_Level", 0.0);
    setMeta(m_powerLevel, [](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Power"));
        m->setStep(1.0);
    });
    m_centerFrequency = registerProperty<DoubleProperty>("VNA_Center_Frequency", 3005e6);
    setMeta(m_centerFrequency, [](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Frequency"));
        m->setDecimals(6);
        m->setStep(100e6);
    });
    m_startPower = registerProperty<DoubleProperty>("VNA_Start_Power", -30.0);
    setMeta(m_startPower, [](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Power"));
        m->setStep(1.0);
    });
    m_stopPower = registerProperty<DoubleProperty>("VNA_Stop_Power", 0.0);
    setMeta(m_stopPower, [](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Power"));
        m->setStep(1.0);
    });
}

void VnaPropertyManager::registerAcquisitionProperties()
{
    m_ifBandwidth = registerProperty<DoubleProperty>("VNA_IF_Bandwidth", 10e3);
    setMeta(m_ifBandwidth, [](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Frequency"));
        m->setProperty(PropertyMetadata::STEP, QString::fromLatin1(Step125));
    });
    m_dwellTime = registerProperty<DoubleProperty>("VNA_Dwell_Time", 0.0);
    setMeta(m_dwellTime, [](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Time"));
        m->setDecimals(6);
        m->setStep(0.001);
        m->setMinValue(0.0);
    });
    m_averageCount = registerProperty<IntProperty>("VNA_Average_Count", 1);
    setMeta(m_averageCount, [](PropertyMetadata *m) {
        m->setDecimals(0);
        m->setMinValue(1.0);
        m->setMaxValue(99.0);
        m->setProperty(PropertyMetadata::STEP, QString::fromLatin1(Step125));
    });
    m_sParam = registerProperty<ByteProperty>("VNA_SParam", 1);
    m_tracePoints = registerProperty<UIntProperty>("VNA_Trace_Points", 401u);
    setMeta(m_tracePoints, [](PropertyMetadata *m) {
        m->setDecimals(0);
        m->setMinValue(2.0);
        // A provisional ceiling until applyDeviceLimits puts the instrument's own in its place.
        m->setMaxValue(double(DefaultMaximumPoints));
        m->setProperty(PropertyMetadata::STEP, QString::fromLatin1(Step125));
    });
}

// The steps follow the span, the power range and the points registered before them.
void VnaPropertyManager::registerStepProperties()
{
    const double span = toDouble(m_spanFrequency, 5990e6);
    // A sweep of n points has n - 1 gaps, so 401 points over 5990 MHz give a step of 5990 / 400 =
    // 14.975 MHz.
    const double pointGaps = double(quint32(toPoints(m_tracePoints, 401) - 1u));
    m_freqStep = registerProperty<DoubleProperty>("VNA_Freq_Step", span / pointGaps);
    setMeta(m_freqStep, [span](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Frequency"));
        m->setMinValue(1.0);
        // The widest step is a ninth of the span, which means nine gaps or ten points: about 665.6
        // MHz for 5990 MHz. The same divisor returns in applyFrequencySweep and applyPowerSweep
        // and should change together with this one.
        m->setMaxValue(span / 9.0);
        m->setProperty(PropertyMetadata::STEP, QString::fromLatin1(Step125));
    });
    // With the initial -30 and 0 this is a range of 30, so the step starts at 30 / 400 = 0.075 and
    // may grow to about 3.33.
    const double powerRange = toDouble(m_stopPower) - toDouble(m_startPower, -30.0);
    m_powerStep = registerProperty<DoubleProperty>("VNA_Power_Step", powerRange / pointGaps);
    setMeta(m_powerStep, [powerRange](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Decibel"));
        m->setMinValue(0.01);
        m->setMaxValue(powerRange / 9.0);
        m->setProperty(PropertyMetadata::STEP, QString::fromLatin1(Step125));
    });
    m_sweepRunning = registerProperty<UIntProperty>("VNA_Sweep_Running", 0u);
    setMeta(m_sweepRunning, [](PropertyMetadata *m) { m->setDecimals(0); });
}

void VnaPropertyManager::wireProperties()
{
    Cfg *const configurator = m_configurator;
    connectEditHandlers();
    if (m_sweepSettingMode) {
        // Hangs on valueChanged, unlike the edit handlers, so listeners also hear of a mode that
        // was set by applyFrequencySweep or applyPowerSweep.
        connect(m_sweepSettingMode, &IProperty::valueChanged, this,
                [this](const QVariant &value) { emit sweepSettingModeChanged(value.toInt()); });
    }
    if (m_ifBandwidth) {
        // Off until applyDeviceLimits recognises the instrument, and off again on a disconnect, so
        // that the flag of one instrument does not carry over to the next.
        m_ifBandwidth->setProperty("z38IfbwDiscreteStepsEnabled", false);
        if (configurator) {
            // The registry owns the property, not this object, so the lambda holds a QPointer that
            // turns null if the property goes first.
            QPointer<DoubleProperty> ifbw = m_ifBandwidth;
            connect(configurator, &Cfg::connectionStateChanged, this, [ifbw](bool connected) {
                if (!connected && ifbw)
                    ifbw->setProperty("z38IfbwDiscreteStepsEnabled", false);
            });
        }
    }
    updateReadOnly(false);

    // The wanted mask starts from the property, or from 1 without it, and is kept apart from the
    // property because syncSParamMask may show a wider mask there.
    m_requiredSParamMask = m_sParam ? m_sParam->typedValue() : quint8(1);
    if (configurator) {
        connect(configurator, &Cfg::frequencySweepRejected, this,
                &VnaPropertyManager::onFrequencySweepRejected);
        // Passing the stored m_powerMode keeps the current kind of sweep and only brings the busy
        // part of the flags up to date.
        connect(configurator, &Cfg::parameterEditingBlockedChanged, this,
                [this](bool) { updateReadOnly(m_powerMode); });
        // A second, queued connection to the same signal: it runs from the event loop, after the
        // emitter has returned, and asks for the busy state again at that moment. It sends the
        // mask that syncSParamMask had to hold back, and does nothing if none is pending.
        connect(
            configurator, &Cfg::parameterEditingBlockedChanged, this,
            [this](bool) {
                if (m_configurator && !m_configurator->isCalibrationBusy() && m_sParamSyncPending)
                    syncSParamMask();
            },
            Qt::QueuedConnection);
        connect(configurator, &Cfg::calibrationStateChanged, this,
                [this](const Cfg::CalibrationState &) { syncSParamMask(); });
    }
}

// Stores the options as a Qt property on the object itself, as a list of maps. The keys display,
// value and enabled are a contract with whatever reads enumDisplayOptions.
void VnaPropertyManager::setEnumOptions(IProperty *property, const QList<std::pair<int, QString>> &options)
{
    if (!property)
        return;
    QVariantList list;
    for (const auto &option : options) {
        list << QVariantMap{{QStringLiteral("display"), option.second},
                            {QStringLiteral("value"), option.first},
                            {QStringLiteral("enabled"), true}};
    }
    property->setProperty("enumDisplayOptions", list);
}

// ---- Incoming state ------------------------------------------------------------------------------

int VnaPropertyManager::sweepSettingMode() const
{
    return m_sweepSettingMode ? m_sweepSettingMode->intValue() : 0;
}

void VnaPropertyManager::setSweepMode(int mode)
{
    if (m_sweepMode)
        m_sweepMode->setValue(QVariant(mode));
}

void VnaPropertyManager::setSweepRunning(bool running)
{
    if (m_sweepRunning)
        m_sweepRunning->setValue(QVariant(running ? 1u : 0u));
}

// The upper bound for edits of points and steps. A reported count under 2, as with no
// configurator, is replaced by the default, because a sweep needs two points and std::clamp in
// onPointsEdited needs an upper bound not below its lower one.
quint32 VnaPropertyManager::maximumPoints() const
{
    const quint32 reported = m_configurator ? m_configurator->currentDeviceLimits().max_points : 0;
    return reported >= 2 ? reported : DefaultMaximumPoints;
}

// Shows a frequency sweep in the properties without requesting anything. It serves fresh state as
// well as refused edits, where the still valid profile is written back over the entry. The start
// and stop power fields are left alone.
void VnaPropertyManager::applyFrequencySweep(const Cfg::FreqSweepProfile &profile)
{
    const double start = profile.startFreq;
    const double stop = profile.stopFreq;
    auto set = [](IProperty *p, const QVariant &v) {
        if (p)
            p->setValue(v);
    };
    set(m_startFrequency, start);
    set(m_stopFrequency, stop);
    set(m_spanFrequency, stop - start);
    set(m_centerFrequency, (stop + start) * 0.5);
    set(m_powerLevel, profile.powerLevel);
    set(m_ifBandwidth, profile.ifbw);
    set(m_dwellTime, profile.dwellTime);
    set(m_averageCount, QVariant(uint(profile.average)));
    set(m_tracePoints, QVariant(uint(profile.points)));
    set(m_freqStep, (stop - start) / double(quint32(profile.points - 1u)));
    // Equal edges mean a single frequency. The return comes before the step limits are computed,
    // since a span of 0 would make both of them 0.
    if (start == stop) {
        set(m_sweepSettingMode, QVariant(int(Cfg::ModeSettings::ZeroSpanCWSweep)));
        updateReadOnly(false);
        return;
    }
    set(m_sweepSettingMode, QVariant(profile.sweepType != Cfg::SweepType::Linear ? 1 : 0));
    // The raw reported count and not maximumPoints: at 0 the unsigned subtraction below wraps to
    // 4294967295, so the smallest step comes out close to 0 rather than negative.
    const quint32 maxPoints = m_configurator ? m_configurator->currentDeviceLimits().max_points : 0;
    setMeta(m_freqStep, [&](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Frequency"));
        m->setMaxValue((stop - start) / 9.0);
        m->setMinValue((stop - start) / double(quint32(maxPoints - 1u)));
    });
    updateReadOnly(false);
}

// Shows a power sweep; the centre frequency property doubles as its fixed frequency. Start, stop
// and span keep their values, so a return to a frequency sweep finds the earlier edges through
// frequencyProfileFromProperties.
void VnaPropertyManager::applyPowerSweep(const Cfg::PowerSweepProfile &profile)
{
    auto set = [](IProperty *p, const QVariant &v) {
        if (p)
            p->setValue(v);
    };
    const double range = profile.stopPower - profile.startPower;
    set(m_centerFrequency, profile.cwFreq);
    set(m_startPower, profile.startPower);
    set(m_stopPower, profile.stopPower);
    set(m_ifBandwidth, profile.ifbw);
    set(m_dwellTime, profile.dwellTime);
    set(m_averageCount, QVariant(uint(profile.average)));
    set(m_tracePoints, QVariant(uint(profile.points)));
    set(m_powerStep, range / double(quint32(profile.points - 1u)));
    set(m_sweepSettingMode, QVariant(int(Cfg::ModeSettings::PowerSweep)));
    const quint32 maxPoints = m_configurator ? m_configurator->currentDeviceLimits().max_points : 0;
    setMeta(m_powerStep, [&](PropertyMetadata *m) {
        m->setUnit(QStringLiteral("Decibel"));
        m->setMaxValue(range / 9.0);
        // The floor of 0.01 wins whenever the range divided over the maximum points would be
        // finer: 30 over 10000 gaps is 0.003, so 0.01 is set.
        m->setMinValue(std::max(range / double(quint32(maxPoints - 1u)), 0.01));
    });
    updateReadOnly(true);
}

// Moves the instrument's ranges into the metadata and then fits a few values to them. The second
// parameter pairs a flag with the longest dwell time; the time counts only when the flag is true.
void VnaPropertyManager::applyDeviceLimits(const vna_device_limits &limits,
                                           const std::pair<bool, double> &dwell)
{
    for (IProperty *p :
         {static_cast<IProperty *>(m_startFrequency), static_cast<IProperty *>(m_stopFrequency)}) {
        setMeta(p, [&](PropertyMetadata *m) {
            m->setMinValue(limits.min_frequency_hz);
            m->setMaxValue(limits.max_frequency_hz);
        });
    }
    setMeta(m_spanFrequency,
            [&](PropertyMetadata *m) { m->setMaxValue(limits.max_frequency_hz - limits.min_frequency_hz); });
    for (IProperty *p : {static_cast<IProperty *>(m_powerLevel), static_cast<IProperty *>(m_startPower),
                         static_cast<IProperty *>(m_stopPower)}) {
        setMeta(p, [&](PropertyMetadata *m) {
            m->setMinValue(limits.min_power_dbm);
            m->setMaxValue(limits.max_power_dbm);
        });
    }
    // Only a finite range that is not empty may overwrite the two powers. They then span the whole
    // range of the instrument, whatever they held before, and this happens after the limits above
    // so that the values agree with them.
    if (std::isfinite(limits.min_power_dbm) && std::isfinite(limits.max_power_dbm) &&
        limits.max_power_dbm > limits.min_power_dbm) {
        if (m_stopPower)
            m_stopPower->setValue(limits.max_power_dbm);
        if (m_startPower)
            m_startPower->setValue(limits.min_power_dbm);
    }
    setMeta(m_tracePoints, [&](PropertyMetadata *m) { m->setMaxValue(double(limits.max_points)); });
    setMeta(m_ifBandwidth, [&](PropertyMetadata *m) {
        m->setMinValue(limits.min_ifbw_hz);
        m->setMaxValue(limits.max_ifbw_hz);
    });
    setMeta(m_dwellTime, [&](PropertyMetadata *m) {
        // Without a known maximum the dwell time is left practically unbounded, rather than bound
        // by a number that was not reported.
        m->setMaxValue(dwell.first ? dwell.second : std::numeric_limits<double>::max());
    });
    if (m_ifBandwidth) {
        bool corvane = false;
        if (m_configurator) {
            const vna_device_info info = m_configurator->currentDeviceInfo();
            // qstrnlen stops at the end of the array, so a name that fills its field with no
            // terminator is not read past its end.
            corvane = isCorvaneInstrumentIdentity(info.manufacturer,
                                                  qstrnlen(info.manufacturer, sizeof info.manufacturer),
                                                  info.model, qstrnlen(info.model, sizeof info.model));
        }
        m_ifBandwidth->setProperty("z38IfbwDiscreteStepsEnabled", corvane);
    }
    setMeta(m_averageCount, [](PropertyMetadata *m) {
        m->setMaxValue(99.0);
        m->setMinValue(1.0);
    });
}

// The one place that decides what can be edited, from two inputs: the kind of sweep passed in and
// the busy state asked for here. The kind is stored so that a change of the busy state alone can
// repeat the call. A busy calibration locks everything.
void VnaPropertyManager::updateReadOnly(bool powerMode)
{
    m_powerMode = powerMode;
    const bool busy = m_configurator && m_configurator->isCalibrationBusy();
    auto ro = [](IProperty *p, bool readOnly) {
        if (p)
            p->setReadOnly(readOnly);
    };
    // These have a meaning in both kinds of sweep, so busy alone decides. The centre frequency
    // belongs here because it is the fixed frequency of a power sweep.
    for (IProperty *p :
         {static_cast<IProperty *>(m_sweepSettingMode), static_cast<IProperty *>(m_sweepRunning),
          static_cast<IProperty *>(m_sweepMode), static_cast<IProperty *>(m_sweepType),
          static_cast<IProperty *>(m_centerFrequency), static_cast<IProperty *>(m_ifBandwidth),
          static_cast<IProperty *>(m_dwellTime), static_cast<IProperty *>(m_averageCount),
          static_cast<IProperty *>(m_sParam), static_cast<IProperty *>(m_tracePoints),
          static_cast<IProperty *>(m_freqStep), static_cast<IProperty *>(m_powerStep)})
        ro(p, busy);
    // The power range can be edited in a power sweep only, and the single level, the edges and the
    // span below in a frequency sweep only.
    ro(m_startPower, busy || !powerMode);
    ro(m_stopPower, busy || !powerMode);
    for (IProperty *p :
         {static_cast<IProperty *>(m_powerLevel), static_cast<IProperty *>(m_startFrequency),
          static_cast<IProperty *>(m_stopFrequency), static_cast<IProperty *>(m_spanFrequency)})
        ro(p, busy || powerMode);
    // This code does not register these two, so they are looked up by name on each call; the
    // lookup may give null, which ro skips.
    for (const char *name : {"VNA_Freq_Input_Step", "VNA_Power_Input_Step"}) {
        const QPointer<IProperty> keypadStep =
            PropertyManager::instance()->getProperty(QString::fromLatin1(name));
        ro(keypadStep.data(), busy);
    }
}

// ---- Edits ---------------------------------------------------------------------------------------

void VnaPropertyManager::requestFrequency(const Cfg::FreqSweepProfile &profile, Cfg::FrequencyEdit edit)
{
    if (m_configurator)
        m_configurator->setFrequencySweep(profile, 0, edit);
}

void VnaPropertyManager::requestPower(const Cfg::PowerSweepProfile &profile)
{
    if (m_configurator)
        m_configurator->setPowerSweep(profile, 0);
}

// Changes one field of the sweep that was last requested and sends the whole profile. Starting
// from requestedConfig keeps the fields the user did not touch, and two quick edits add up. In
// another mode, or with a foreign profile, the edit is dropped without a request.
void VnaPropertyManager::editFrequencyProfile(Cfg::FrequencyEdit edit,
                                              const std::function<void(Cfg::FreqSweepProfile &)> &change)
{
    if (!m_configurator)
        return;
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    Cfg::FreqSweepProfile profile;
    if (config.mode != Cfg::Mode::FreqSweep || !frequencyProfileOf(config, &profile))
        return;
    change(profile);
    requestFrequency(profile, edit);
}

// Handlers hang on editingFinished, so a request goes out when an entry is complete and not for
// each value on the way. Since a null property gets no connection, the handlers may use their own
// property without a check.
void VnaPropertyManager::connectEditHandlers()
{
    auto on = [this](IProperty *property, auto handler) {
        if (!property)
            return;
        // Connected before the handler, and Qt calls in order of connection, so listeners of
        // userEdited hear of the edit before a request or a refusal follows.
        connect(property, &IProperty::editingFinished, this, &VnaPropertyManager::userEdited);
        connect(property, &IProperty::editingFinished, this, handler);
    };
    on(m_startFrequency, [this]() { onFrequencyEdgeEdited(true); });
    on(m_stopFrequency, [this]() { onFrequencyEdgeEdited(false); });
    on(m_sweepType, [this]() {
        const int v = m_sweepType->intValue();
        editFrequencyProfile(Cfg::FrequencyEdit::Stop,
                             [v](Cfg::FreqSweepProfile &p) { p.sweepType = Cfg::SweepType(v); });
    });
    on(m_powerLevel, [this]() {
        const double v = toDouble(m_powerLevel);
        editFrequencyProfile(Cfg::FrequencyEdit::Stop, [v](Cfg::FreqSweepProfile &p) { p.powerLevel = v; });
    });
    on(m_ifBandwidth, [this]() { onIfbwOrDwellEdited(true); });
    on(m_dwellTime, [this]() { onIfbwOrDwellEdited(false); });
    on(m_averageCount, [this]() {
        if (m_configurator)
            m_configurator->setAverageCount(quint32(std::max(0, m_averageCount->typedValue())));
    });
    on(m_spanFrequency, [this]() { onSpanEdited(); });
    on(m_centerFrequency, [this]() { onCenterEdited(); });
    on(m_tracePoints, [this]() { onPointsEdited(); });
    on(m_freqStep, [this]() { onFreqStepEdited(); });
    on(m_powerStep, [this]() { onPowerStepEdited(); });
    on(m_startPower, [this]() { onPowerRangeEdited(true); });
    on(m_stopPower, [this]() { onPowerRangeEdited(false); });
    on(m_sweepRunning, [this]() { onRunningEdited(); });
    on(m_sweepMode, [this]() { onSweepModeEdited(); });
    on(m_sweepSettingMode, [this]() { onSweepSettingModeEdited(); });
}

// Checks one edited edge against the instrument and then against the other edge. Both refusals
// follow the same order: log, write the requested sweep back into the fields, then emit
// entryRefused, so a listener already sees the restored values. The profile p must stay unchanged
// until both checks have passed.
void VnaPropertyManager::onFrequencyEdgeEdited(bool startEdited)
{
    if (!m_configurator)
        return;
    const double v = toDouble(startEdited ? m_startFrequency : m_stopFrequency);
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    Cfg::FreqSweepProfile p;
    if (config.mode != Cfg::Mode::FreqSweep || !frequencyProfileOf(config, &p))
        return;
    // The instrument's own range, whatever the entry's limits said.
    const vna_device_limits limits = m_configurator->currentDeviceLimits();
    // Skipped when the limits are not finite or describe no range, as they then say nothing about
    // the entry. A NaN passes the comparisons here, being neither below nor above, and is caught
    // by the isfinite test further down.
    if (std::isfinite(limits.min_frequency_hz) && std::isfinite(limits.max_frequency_hz) &&
        limits.max_frequency_hz > limits.min_frequency_hz &&
        (v < limits.min_frequency_hz || v > limits.max_frequency_hz)) {
        const QString text = tr("%1 is outside the instrument's range, %2 to %3; the sweep keeps %4 to %5.")
                                 .arg(frequencyText(v), frequencyText(limits.min_frequency_hz),
                                      frequencyText(limits.max_frequency_hz), frequencyText(p.startFreq),
                                      frequencyText(p.stopFreq));
        qWarning().noquote() << "[SweepEdit]" << text;
        applyFrequencySweep(p);
        emit entryRefused(text);
        return;
    }
    // An edge past the other one would give a negative span: the instrument keeps its sweep and
    // the user learns why.
    const double start = startEdited ? v : p.startFreq;
    const double stop = startEdited ? p.stopFreq : v;
    // Equal edges are allowed and lead to a zero span. With a sweep of 10 MHz to 6 GHz, a start of
    // 7 GHz is refused even if the instrument reaches 9 GHz, because 6 < 7.
    if (!std::isfinite(v) || stop < start) {
        const QString text =
            startEdited ? tr("Start %1 is above the stop frequency %2; the sweep keeps %3 to %2.")
                              .arg(frequencyText(v), frequencyText(p.stopFreq), frequencyText(p.startFreq))
                        : tr("Stop %1 is below the start frequency %2; the sweep keeps %2 to %3.")
                              .arg(frequencyText(v), frequencyText(p.startFreq), frequencyText(p.stopFreq));
        qWarning().noquote() << "[SweepEdit]" << text;
        applyFrequencySweep(p);
        emit entryRefused(text);
        return;
    }
    (startEdited ? p.startFreq : p.stopFreq) = v;
    requestFrequency(p, startEdited ? Cfg::FrequencyEdit::Start : Cfg::FrequencyEdit::Stop);
}

// Both fields exist in both kinds of profile, so the mode of the requested sweep decides which
// profile is changed and sent. Any other mode drops the edit.
void VnaPropertyManager::onIfbwOrDwellEdited(bool ifbw)
{
    if (!m_configurator)
        return;
    const double v = toDouble(ifbw ? m_ifBandwidth : m_dwellTime);
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    if (config.mode == Cfg::Mode::FreqSweep) {
        Cfg::FreqSweepProfile p;
        if (!frequencyProfileOf(config, &p))
            return;
        (ifbw ? p.ifbw : p.dwellTime) = v;
        requestFrequency(p, Cfg::FrequencyEdit::Stop);
    } else if (config.mode == Cfg::Mode::PowerSweep) {
        Cfg::PowerSweepProfile p;
        if (!powerProfileOf(config, &p))
            return;
        (ifbw ? p.ifbw : p.dwellTime) = v;
        requestPower(p);
    }
}

// Keeps the centre of the requested sweep and shifts the window only where it would leave the
// instrument's range.
void VnaPropertyManager::onSpanEdited()
{
    if (!m_configurator)
        return;
    const double span = toDouble(m_spanFrequency);
    const bool lowpass = m_configurator->isLowpassTdrEnabled();
    const vna_device_limits limits = m_configurator->currentDeviceLimits();
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    Cfg::FreqSweepProfile p;
    if (config.mode != Cfg::Mode::FreqSweep || !frequencyProfileOf(config, &p))
        return;
    // With low-pass TDR the centre is not kept: the sweep is given as 0 up to the span, and the
    // Span kind of edit tells the configurator which entry it came from.
    if (lowpass) {
        p.startFreq = 0.0;
        p.stopFreq = span;
        requestFrequency(p, Cfg::FrequencyEdit::Span);
        return;
    }
    const double minimum = limits.min_frequency_hz;
    const double maximum = limits.max_frequency_hz;
    const double center = (p.startFreq + p.stopFreq) * 0.5;
    const double half = span * 0.5;
    // Too close to the lower limit, so the window starts there. With limits of 10 MHz and 6 GHz, a
    // centre of 100 MHz and a span of 400 MHz: 200 + 10 > 100, which gives 10 to 410 MHz.
    if (half + minimum > center) {
        p.startFreq = minimum;
        p.stopFreq = minimum + span;
    } else if (center <= maximum - half) {
        p.startFreq = center - half;
        // Taken from the start rather than from the centre, so that the difference of the edges
        // stays as near to the entered span as rounding allows.
        p.stopFreq = p.startFreq + span;
    } else {
        // Too close to the upper limit, so the window ends there: a centre of 5.9 GHz with a span
        // of 400 MHz becomes 5.6 to 6 GHz.
        p.startFreq = maximum - span;
        p.stopFreq = maximum;
    }
    requestFrequency(p, Cfg::FrequencyEdit::Stop);
}

// In a power sweep the entry is the fixed frequency. In a frequency sweep the present span is kept
// and the configurator is given centre and span, so the edges are worked out there and not here.
void VnaPropertyManager::onCenterEdited()
{
    if (!m_configurator)
        return;
    const double center = toDouble(m_centerFrequency);
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    if (config.mode == Cfg::Mode::PowerSweep) {
        Cfg::PowerSweepProfile p;
        if (!powerProfileOf(config, &p))
            return;
        p.cwFreq = center;
        requestPower(p);
        return;
    }
    Cfg::FreqSweepProfile p;
    if (config.mode == Cfg::Mode::FreqSweep && !frequencyProfileOf(config, &p))
        return;
    m_configurator->setFrequencyCenterSpan(center, p.stopFreq - p.startFreq);
}

void VnaPropertyManager::onPointsEdited()
{
    if (!m_configurator)
        return;
    quint32 n = toPoints(m_tracePoints, 0);
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    const bool lowpass = config.mode == Cfg::Mode::FreqSweep && m_configurator->isLowpassTdrEnabled();
    // Changes n by reference and is given the points of the requested sweep. If isStep125Value
    // accepts 200, an entry of 200 becomes 201, which has 200 gaps; if the sweep already has 201
    // points, the next test takes it back to 200. Low-pass TDR skips both and keeps the entry,
    // apart from the clamp.
    auto rule = [&](quint32 current) {
        if (!lowpass) {
            // The comparison with the largest quint32 keeps n + 1 from wrapping to 0.
            if (n != 2 && PropertyNumbers::isStep125Value(double(n)) &&
                n < std::numeric_limits<quint32>::max())
                n = n + 1;
            if (current == n)
                n = n - 1;
        }
        // A sweep needs two points, and no more than the instrument can measure.
        n = std::clamp<quint32>(n, 2u, maximumPoints());
    };
    if (config.mode == Cfg::Mode::FreqSweep) {
        Cfg::FreqSweepProfile p;
        if (!frequencyProfileOf(config, &p))
            return;
        rule(p.points);
        p.points = n;
        requestFrequency(p, Cfg::FrequencyEdit::Points);
    } else if (config.mode == Cfg::Mode::PowerSweep) {
        Cfg::PowerSweepProfile p;
        if (!powerProfileOf(config, &p))
            return;
        rule(p.points);
        p.points = n;
        requestPower(p);
    }
}

namespace {

// Points for a step over a range: refused (0) for a step that is not a positive finite number
// or larger than the range; at most maxPoints.
quint32 pointsForStep(double range, double step, quint32 maxPoints)
{
    if (!std::isfinite(step) || !(step > 0.0) || !std::isfinite(range))
        return 0;
    // Whole gaps that fit, so a partial one is dropped: 5990 MHz at 100 MHz gives 59.9, then 59
    // gaps and 60 points. The edges stay, so the real step is 5990 / 59, about 101.5 MHz, a little
    // wider than the entry.
    const double quotient = std::trunc(range / step);
    // A tiny step can push the quotient to infinity, which is refused as well. A step wider than
    // the range gives 0, as does a range of 0.
    if (!std::isfinite(quotient) || quotient < 1.0)
        return 0;
    // Compared as doubles before the conversion: 5990 MHz at 1 Hz is 5.99e9 gaps, more than a
    // quint32 holds, and must end in maxPoints here instead of reaching the cast.
    if (quotient + 1.0 >= double(maxPoints))
        return maxPoints;
    return quint32(quotient) + 1u;
}

} // namespace

// The step is not part of the profile; it is turned into a number of points, and the edges stay as
// they are.
void VnaPropertyManager::onFreqStepEdited()
{
    if (!m_configurator)
        return;
    const double step = toDouble(m_freqStep);
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    Cfg::FreqSweepProfile p;
    if (config.mode != Cfg::Mode::FreqSweep || !frequencyProfileOf(config, &p))
        return;
    const quint32 points = pointsForStep(p.stopFreq - p.startFreq, step, maximumPoints());
    if (points == 0) {
        qWarning().noquote() << "[SweepEdit] frequency step" << step << "refused for a span of"
                             << (p.stopFreq - p.startFreq) << "Hz";
        // A refused step is replaced by the one the requested sweep really has, so the field does
        // not show a value that was never used. With a zero span each entry ends here.
        m_freqStep->setValue((p.stopFreq - p.startFreq) / double(quint32(p.points - 1u)));
        return;
    }
    p.points = points;
    requestFrequency(p, Cfg::FrequencyEdit::Stop);
}

// Works as onFreqStepEdited does, with the power range in place of the span, and applies in power
// sweeps only.
void VnaPropertyManager::onPowerStepEdited()
{
    if (!m_configurator)
        return;
    const double step = toDouble(m_powerStep);
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    Cfg::PowerSweepProfile p;
    if (config.mode != Cfg::Mode::PowerSweep || !powerProfileOf(config, &p))
        return;
    const quint32 points = pointsForStep(p.stopPower - p.startPower, step, maximumPoints());
    if (points == 0) {
        qWarning().noquote() << "[SweepEdit] power step" << step << "refused for a range of"
                             << (p.stopPower - p.startPower) << "dB";
        m_powerStep->setValue((p.stopPower - p.startPower) / double(quint32(p.points - 1u)));
        return;
    }
    p.points = points;
    requestPower(p);
}

// The limits themselves are allowed, but stop must be strictly above start, unlike a frequency
// sweep where both may be equal. Without usable limits the answer is no, so a power range is not
// sent before the instrument's range is known.
bool VnaPropertyManager::powerRangeAccepted(double start, double stop) const
{
    if (!m_configurator)
        return false;
    const vna_device_limits limits = m_configurator->currentDeviceLimits();
    return std::isfinite(start) && std::isfinite(stop) && std::isfinite(limits.min_power_dbm) &&
           std::isfinite(limits.max_power_dbm) && limits.max_power_dbm > limits.min_power_dbm &&
           limits.min_power_dbm <= start && stop <= limits.max_power_dbm && stop > start;
}

void VnaPropertyManager::onPowerRangeEdited(bool startEdited)
{
    if (!m_configurator)
        return;
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    Cfg::PowerSweepProfile p;
    if (config.mode != Cfg::Mode::PowerSweep || !powerProfileOf(config, &p))
        return;
    // The edited end comes from its property and the other from the requested sweep, so the check
    // sees the pair that would really be sent.
    const double start = startEdited ? toDouble(m_startPower) : p.startPower;
    const double stop = startEdited ? p.stopPower : toDouble(m_stopPower);
    if (!powerRangeAccepted(start, stop)) {
        // Only the edited end is put back; the other field was not touched.
        if (startEdited)
            m_startPower->setValue(p.startPower);
        else
            m_stopPower->setValue(p.stopPower);
        return;
    }
    p.startPower = start;
    p.stopPower = stop;
    requestPower(p);
}

// Turns the property into a command: 0 stops and any other number starts. Without a connection the
// edit has no effect on the acquisition.
void VnaPropertyManager::onRunningEdited()
{
    if (!m_configurator || !m_configurator->isConnected())
        return;
    if (m_sweepRunning->typedValue() == 0)
        m_configurator->stopAcquisition();
    else
        m_configurator->startAcquisition();
}

// Used when the mode changes, as the requested profile may then be of the other kind and cannot be
// the base. A missing property leaves the profile's own default in that field.
Cfg::FreqSweepProfile VnaPropertyManager::frequencyProfileFromProperties() const
{
    Cfg::FreqSweepProfile p;
    p.startFreq = toDouble(m_startFrequency, p.startFreq);
    p.stopFreq = toDouble(m_stopFrequency, p.stopFreq);
    p.points = toPoints(m_tracePoints, p.points);
    if (m_sweepType)
        p.sweepType = Cfg::SweepType(m_sweepType->intValue());
    p.powerLevel = toDouble(m_powerLevel, p.powerLevel);
    p.ifbw = toDouble(m_ifBandwidth, p.ifbw);
    p.dwellTime = toDouble(m_dwellTime, p.dwellTime);
    p.average = m_averageCount ? quint32(std::max(0, m_averageCount->typedValue())) : p.average;
    p.sParams = m_sParam ? m_sParam->typedValue() : p.sParams;
    return p;
}

// The power counterpart of frequencyProfileFromProperties; the fixed frequency comes from the
// centre frequency property.
Cfg::PowerSweepProfile VnaPropertyManager::powerProfileFromProperties() const
{
    Cfg::PowerSweepProfile p;
    p.cwFreq = toDouble(m_centerFrequency, p.cwFreq);
    p.startPower = toDouble(m_startPower, p.startPower);
    p.stopPower = toDouble(m_stopPower, p.stopPower);
    p.points = toPoints(m_tracePoints, p.points);
    p.ifbw = toDouble(m_ifBandwidth, p.ifbw);
    p.dwellTime = toDouble(m_dwellTime, p.dwellTime);
    p.average = m_averageCount ? quint32(std::max(0, m_averageCount->typedValue())) : p.average;
    p.sParams = m_sParam ? m_sParam->typedValue() : p.sParams;
    return p;
}

// Does not trim the ends one by one: a range that is not accepted is replaced whole by the
// instrument's. With limits of -40 and 10, a profile of -30 to 20 becomes -40 to 10. On false,
// when the limits are unusable, neither profile nor properties have changed, and the callers send
// nothing.
bool VnaPropertyManager::clampPowerRange(Cfg::PowerSweepProfile &profile)
{
    if (!powerRangeAccepted(profile.startPower, profile.stopPower)) {
        const vna_device_limits limits =
            m_configurator ? m_configurator->currentDeviceLimits() : vna_device_limits{};
        if (!std::isfinite(limits.min_power_dbm) || !std::isfinite(limits.max_power_dbm) ||
            limits.max_power_dbm <= limits.min_power_dbm)
            return false;
        profile.startPower = limits.min_power_dbm;
        profile.stopPower = limits.max_power_dbm;
    }
    if (m_stopPower)
        m_stopPower->setValue(profile.stopPower);
    if (m_startPower)
        m_startPower->setValue(profile.startPower);
    return true;
}

// Builds the whole profile from the properties, so what the fields show at the switch is what gets
// requested. A value that is neither mode is ignored.
void VnaPropertyManager::onSweepModeEdited()
{
    const int m = m_sweepMode->intValue();
    if (m == int(Cfg::Mode::FreqSweep)) {
        requestFrequency(frequencyProfileFromProperties(), Cfg::FrequencyEdit::Stop);
    } else if (m == int(Cfg::Mode::PowerSweep)) {
        Cfg::PowerSweepProfile p = powerProfileFromProperties();
        if (clampPowerRange(p))
            requestPower(p);
    }
}

void VnaPropertyManager::onSweepSettingModeEdited()
{
    const int m = m_sweepSettingMode->intValue();
    // The flags change at once with the choice, ahead of the request, so the fields for the new
    // kind of sweep open without waiting for state to come back.
    updateReadOnly(m == int(Cfg::ModeSettings::PowerSweep));
    if (m == int(Cfg::ModeSettings::PowerSweep)) {
        Cfg::PowerSweepProfile p = powerProfileFromProperties();
        if (clampPowerRange(p))
            requestPower(p);
        return;
    }
    Cfg::FreqSweepProfile p = frequencyProfileFromProperties();
    if (m == int(Cfg::ModeSettings::ZeroSpanCWSweep)) {
        // One frequency for both edges, which applyFrequencySweep later recognises by their
        // equality and shows as zero span again.
        p.startFreq = p.stopFreq = toDouble(m_centerFrequency, 3005e6);
        p.sweepType = Cfg::SweepType::Linear;
    } else {
        // Coming from a zero span both edges are equal, and sending them so would select zero span
        // again. 100 MHz are added to the stop: 3005 MHz becomes 3005 to 3105 MHz.
        if (p.startFreq == p.stopFreq)
            p.stopFreq = p.startFreq + 100e6;
        p.sweepType = m != 0 ? Cfg::SweepType::Logarithmic : Cfg::SweepType::Linear;
    }
    requestFrequency(p, Cfg::FrequencyEdit::Stop);
}

// ---- S-parameter mask and refusals -------------------------------------------------------------

void VnaPropertyManager::setSParamMask(quint8 mask)
{
    m_requiredSParamMask = mask;
    syncSParamMask();
}

// Brings the property and the requested sweep to the mask that holds now. A frequency calibration
// that is not the default one needs all S-parameters; once it is gone, the wanted mask applies
// again because m_requiredSParamMask was never overwritten.
void VnaPropertyManager::syncSParamMask()
{
    if (!m_configurator)
        return;
    const Cfg::CalibrationState state = m_configurator->calibrationState();
    const quint8 mask = (!state.defaultCalibration && isFreqCalibration(state.type)) ? Cfg::AllSParamsMask
                                                                                     : m_requiredSParamMask;
    if (m_sParam && m_sParam->typedValue() != mask)
        m_sParam->setValue(QVariant(int(mask)));
    // While a calibration runs, only the property is updated. The request is put off and marked as
    // pending, and the queued handler in wireProperties calls this method again once the busy
    // state has ended.
    if (m_configurator->isCalibrationBusy()) {
        m_sParamSyncPending = true;
        return;
    }
    m_sParamSyncPending = false;
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    if (config.mode == Cfg::Mode::FreqSweep) {
        Cfg::FreqSweepProfile p;
        // Only a different mask causes a request. This method runs on each
        // calibrationStateChanged, and without the comparison each of those would ask for the same
        // sweep again.
        if (frequencyProfileOf(config, &p) && p.sParams != mask) {
            p.sParams = mask;
            requestFrequency(p, Cfg::FrequencyEdit::Stop);
        }
    } else if (config.mode == Cfg::Mode::PowerSweep) {
        Cfg::PowerSweepProfile p;
        if (powerProfileOf(config, &p) && p.sParams != mask) {
            p.sParams = mask;
            requestPower(p);
        }
    }
}

// Puts the fields back to the sweep the configurator now holds as requested, so a rejected entry
// does not stay on display. In a power sweep there is nothing to put back here.
void VnaPropertyManager::onFrequencySweepRejected()
{
    if (!m_configurator)
        return;
    const Cfg::AppliedConfig config = m_configurator->requestedConfig();
    Cfg::FreqSweepProfile p;
    if (config.mode == Cfg::Mode::FreqSweep && frequencyProfileOf(config, &p))
        applyFrequencySweep(p);
}
