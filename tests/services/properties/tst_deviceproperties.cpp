/*
 * Checks that the VNA properties and the asynchronous configurator stay in step: a finished edit
 * becomes a sweep request, while limits, applied sweeps and calibration state flow back into the
 * properties. The tests share one global property registry and, where they need an instrument, one
 * server fixture and one connected configurator, which connectToServer() creates once and resets
 * on later calls. A test then builds its own manager, plays an edit as a widget would and reads
 * the configurator's request. The registry is emptied after each test, and a manager must be gone
 * by then, which its local scope ensures.
 */
#include "device/vnaasyncconfigurator.h"
#include "logcapture.h"
#include "propertysystem/propertymanager.h"
#include "runtime/instancecontext.h"
#include "runtime/typedproperties.h"
#include "runtime/vnapropertymanager.h"
#include "tessoradfixture.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>
#include <memory>

using Cfg = VnaAsyncConfigurator;
using namespace PropertySystem;

namespace {

// Upper limit in milliseconds for waits on the server and the worker thread. The QTRY macros
// return as soon as their condition holds, so the long limit costs time in a failing run alone.
constexpr int WaitMs = 30000;

// Deleting a property is enough to take it out of the registry, as duplicateNameRefused() checks.
// Pointers to it dangle afterwards, so this runs when the test function and its manager are done.
void clearRegistry()
{
    for (const QString &name : PropertyManager::instance()->propertyNames())
        delete PropertyManager::instance()->getProperty(name).data();
}

// Sets the limits the edit rules read without depending on the simulator's own.
class LimitedConfigurator : public VnaAsyncConfigurator
{
public:
    LimitedConfigurator() : VnaAsyncConfigurator(false) {}
    // The worker thread uses the base class's members, so it is stopped and waited for before they
    // are destroyed. An instance that was never started, like the one in
    // runningEditNeedsConnection(), has no running thread and skips this.
    ~LimitedConfigurator() override
    {
        if (workerThread && workerThread->isRunning()) {
            stop();
            workerThread->wait();
        }
    }
    // All five limits change under one lock, so a reader that takes the same mutex cannot see a
    // new minimum next to an old maximum.
    void setLimits(double minHz, double maxHz, quint32 maxPoints, double minDbm, double maxDbm)
    {
        std::scoped_lock lock(stateMutex);
        deviceLimits.min_frequency_hz = minHz;
        deviceLimits.max_frequency_hz = maxHz;
        deviceLimits.max_points = maxPoints;
        deviceLimits.min_power_dbm = minDbm;
        deviceLimits.max_power_dbm = maxDbm;
    }
    // Stands in for a calibration event: it changes the stored state and announces it, without
    // running a calibration on the instrument.
    void setCalibration(Cfg::CalibrationType type, bool defaultCalibration)
    {
        Cfg::CalibrationState state;
        {
            std::scoped_lock lock(stateMutex);
            calState.type = type;
            calState.defaultCalibration = defaultCalibration;
            state = calState;
        }
        // The signal carries a copy and goes out after the lock is released, so a directly
        // connected slot that calls back into the configurator does not run with the mutex held.
        emit calibrationStateChanged(state);
    }
};

// Plays a user's edit in its two steps: the value changes first, then editingFinished tells the
// manager to act on it. The order matters because the manager acts on the value that the property
// holds when the signal arrives.
void edit(IProperty *property, const QVariant &value)
{
    property->setValue(value);
    emit property->editingFinished();
}

// Reads the sweep that was asked for, not one that the instrument has confirmed, so a test can
// compare it right after an edit. It is meant for use while a frequency sweep is the request.
Cfg::FreqSweepProfile requestedFreq(const Cfg &cfg)
{
    Cfg::FreqSweepProfile p;
    frequencyProfileOf(cfg.requestedConfig(), &p);
    return p;
}

} // namespace

class DevicePropertiesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void numericConversion();
    void enumRefusesUnknownValue();
    void duplicateNameRefused();
    void aLaterManagerCarriesOnWithTheProperties();
    void displayText();
    void enumVariantMap();
    void integerPropertyRefusesUndefinedConversions_data();
    void integerPropertyRefusesUndefinedConversions();

    void spanEdit_data();
    void spanEdit();
    void pointsEdit_data();
    void pointsEdit();
    void frequencyStepEdit();
    void badStepRefused_data();
    void badStepRefused();
    void readOnlyWhileCalibrating();
    void refusedRequestRestoresProperties();
    void appliedSweeps();
    void deviceLimits();
    void powerRangeRule();
    void settingModeSwitch_data();
    void settingModeSwitch();
    void sParamMaskFollowsCalibration();
    void runningEditNeedsConnection();

private:
    void connectToServer();

    // Members are destroyed in reverse order: the configurator goes before the server it is
    // connected to, and the temporary root directory goes last. cleanupTestCase() keeps the same
    // order.
    QTemporaryDir m_instanceRoot;
    std::unique_ptr<TessoradFixture> m_server;
    std::unique_ptr<LimitedConfigurator> m_cfg;
};

void DevicePropertiesTest::initTestCase()
{
    // The settings below must be in place before the first test creates a server or configurator:
    // test mode keeps standard paths away from the user's real folders, and the override moves the
    // instance directory into the temporary one.
    QStandardPaths::setTestModeEnabled(true);
    installLogCapture(LogEcho::FailuresOnly);
    QVERIFY(m_instanceRoot.isValid());
    InstanceContext::setRootDirectoryOverride(m_instanceRoot.path());
}

void DevicePropertiesTest::cleanupTestCase()
{
    // The configurator's destructor joins its worker thread, so it has to run while the server
    // still exists.
    m_cfg.reset();
    m_server.reset();
    clearRegistry();
    InstanceContext::setRootDirectoryOverride(QString());
}

void DevicePropertiesTest::init()
{
    // Qt Test calls init() before each data row too, so countLog() sees messages of the current
    // row alone.
    clearLog();
}

void DevicePropertiesTest::cleanup()
{
    clearRegistry();
}

// Brings the shared connection to a known state. The first call starts the server and the
// configurator; later calls reuse both and just restore the limits and the default sweep, which
// saves a connection for each data row.
void DevicePropertiesTest::connectToServer()
{
    if (!m_server) {
        m_server = std::make_unique<TessoradFixture>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    }
    if (!m_cfg) {
        m_cfg = std::make_unique<LimitedConfigurator>();
        m_cfg->setServerEndpoint(m_server->host(), m_server->port());
        // The spy has to exist before start(), because the worker may report the connection at any
        // moment after that.
        QSignalSpy connected(m_cfg.get(), &Cfg::connectionStateChanged);
        m_cfg->start();
        QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty(), WaitMs); // emitted on the worker thread
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_cfg->isConnected(), WaitMs);
    // Set on each call once the connection is up. The expected numbers of the edit tests rest on
    // these values: 10 MHz to 6 GHz, at most 10001 points, and -40 to 10 dBm.
    m_cfg->setLimits(10e6, 6e9, 10001, -40.0, 10.0);
    // The configurator outlives the single test, so a power sweep or an edited range left by an
    // earlier test is replaced by the default profile, which has 401 points from 10 MHz to 6 GHz.
    Cfg::FreqSweepProfile defaults;
    m_cfg->setFrequencySweep(defaults, 0, Cfg::FrequencyEdit::Stop);
}

void DevicePropertiesTest::numericConversion()
{
    // createProperty() hands back a plain pointer, but the property stays in the registry;
    // cleanup() deletes it, so the test does not.
    auto *points = PropertyManager::instance()->createProperty<NumericProperty<unsigned int>>(
        QStringLiteral("T_Points"), 401u);
    QVERIFY(points);
    QSignalSpy changed(points, &IProperty::valueChanged);
    // An integer property truncates and does not round: 200.7 reads as 200 through typedValue().
    // The signal and value() still carry the original double, so the fraction is not lost to those
    // who read the variant.
    points->setValue(200.7);
    QCOMPARE(points->typedValue(), 200u);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toDouble(), 200.7);
    QCOMPARE(points->value().userType(), int(QMetaType::Double));

    auto *level =
        PropertyManager::instance()->createProperty<NumericProperty<double>>(QStringLiteral("T_Level"), 1.5);
    QSignalSpy levelChanged(level, &IProperty::valueChanged);
    QSignalSpy textChanged(level->metadata(), &PropertyMetadata::displayTextChanged);
    // Setting the value already held must stay silent, for the value and for its display text.
    // Otherwise two objects that mirror each other through these signals could keep triggering one
    // another.
    level->setValue(1.5);
    QCOMPARE(levelChanged.count(), 0);
    QCOMPARE(textChanged.count(), 0);
    level->setValue(QStringLiteral("abc"));
    QVERIFY(countLog(QStringLiteral("NumericProperty::setValue(): QVariant cannot convert to double")) > 0);
    QCOMPARE(level->typedValue(), 1.5);
}

// A number outside the enum is logged and dropped without a signal, so 7 leaves the value at 1.
// The valid 3 that follows shows that the refusal does not block later changes.
void DevicePropertiesTest::enumRefusesUnknownValue()
{
    auto *mode = PropertyManager::instance()->createProperty<EnumProperty<Cfg::ModeSettings>>(
        QStringLiteral("T_Setting"), 1);
    QSignalSpy changed(mode, &IProperty::valueChanged);
    mode->setValue(7);
    QVERIFY(countLog(QStringLiteral("EnumProperty::setValue: 7 is not a valid value for enum ModeSettings")) >
            0);
    QCOMPARE(mode->intValue(), 1);
    QCOMPARE(changed.count(), 0);
    mode->setValue(3);
    QCOMPARE(mode->intValue(), 3);
    QCOMPARE(changed.count(), 1);
}

void DevicePropertiesTest::duplicateNameRefused()
{
    auto *first =
        PropertyManager::instance()->createProperty<NumericProperty<double>>(QStringLiteral("T_Dup"), 1.0);
    QVERIFY(first);
    // The second creation yields null and leaves the first property registered, so callers have to
    // check the pointer before using it.
    auto *second =
        PropertyManager::instance()->createProperty<NumericProperty<double>>(QStringLiteral("T_Dup"), 2.0);
    QVERIFY(!second);
    QVERIFY(countLog(QStringLiteral(
                "PropertyManager::createProperty(): property with name \"T_Dup\" already exists.")) > 0);
    QCOMPARE(PropertyManager::instance()->getProperty(QStringLiteral("T_Dup")).data(), first);
    QSignalSpy removed(PropertyManager::instance(), &PropertyManager::propertyRemoved);
    // The destructor unregisters the property: one propertyRemoved signal, and the name then looks
    // up as null. clearRegistry() depends on this.
    delete first;
    QCOMPARE(removed.count(), 1);
    QVERIFY(PropertyManager::instance()->getProperty(QStringLiteral("T_Dup")).isNull());
}

void DevicePropertiesTest::displayText()
{
    auto *freq =
        PropertyManager::instance()->createProperty<NumericProperty<double>>(QStringLiteral("T_Freq"), 0.0);
    // The unit name selects the scaling of the display text, so 1.5e6 is shown as 1.5 MHz.
    freq->metadata()->setUnit(QStringLiteral("Frequency"));
    freq->setValue(1.5e6);
    QCOMPARE(freq->metadata()->displayText().value(), QStringLiteral("1.5 MHz"));

    auto *count = PropertyManager::instance()->createProperty<NumericProperty<unsigned int>>(
        QStringLiteral("T_Count"), 0u);
    count->metadata()->setDecimals(0);
    count->setValue(401);
    QCOMPARE(count->metadata()->displayText().value(), QStringLiteral("401"));

    // A typed text stays while the stored value is within 1 of what was typed.
    freq->setProperty("inputPrecisionDisplayText", QStringLiteral("1.0000005 GHz"));
    freq->setProperty("fullPrecisionInputValue", 1000000500.0);
    // 0.4 away from the typed 1000000500.0, which is within 1, so the text stays exactly as it was
    // typed.
    freq->setValue(1000000500.4);
    QCOMPARE(freq->metadata()->displayText().value(), QStringLiteral("1.0000005 GHz"));
    // 2 away from the typed value, so the text is computed again from the number, and the
    // remembered text is dropped so that it cannot reappear with a later value.
    freq->setValue(1000000502.0);
    QCOMPARE(freq->metadata()->displayText().value(), QStringLiteral("1 GHz"));
    QVERIFY(!freq->property("inputPrecisionDisplayText").isValid());

    // Metadata that was never given decimals throws when they are read, so code that takes a value
    // has to know that it was set.
    PropertyMetadata absent;
    QVERIFY_EXCEPTION_THROWN(absent.decimals().value(), std::runtime_error);
}

// A window opened again in the same process makes a second manager: it carries on with the
// properties of the first, back at their initial values, and creates none twice, so no warning
// buries the ones that matter.
void DevicePropertiesTest::aLaterManagerCarriesOnWithTheProperties()
{
    VnaPropertyManager first(nullptr);
    // Both values are moved away from their initial 10e3 and 0, so the checks below can tell a
    // reset from a value that never changed.
    first.ifBandwidthProperty()->setValue(1000.0);
    first.sweepSettingModeProperty()->setValue(3);
    VnaPropertyManager second(nullptr);
    QCOMPARE(countLog(QStringLiteral("already exists")), 0);
    QCOMPARE(countLog(QStringLiteral("VnaPropertyManager")), 0);
    // The comparison is of pointers: both managers hand out the same objects, so the second
    // manager's reset also shows through the first.
    QCOMPARE(second.ifBandwidthProperty(), first.ifBandwidthProperty());
    QCOMPARE(second.sweepSettingModeProperty(), first.sweepSettingModeProperty());
    QCOMPARE(second.ifBandwidthProperty()->typedValue(), 10e3);
    QCOMPARE(second.sweepSettingMode(), 0);
    QCOMPARE(PropertyManager::instance()->propertyNames().filter(QStringLiteral("VNA_")).size(), 18);
}

void DevicePropertiesTest::enumVariantMap()
{
    VnaPropertyManager manager(nullptr);
    manager.sweepSettingModeProperty()->setValue(3);
    const QVariantMap map = manager.sweepSettingModeProperty()->toVariantMap();
    QCOMPARE(map.value(QStringLiteral("value")).toInt(), 3);
    QCOMPARE(map.value(QStringLiteral("key")).toString(), QStringLiteral("ZeroSpanCWSweep"));
    // The initial steps follow from the initial ranges and 401 points, which make 400 gaps: (6e9 -
    // 10e6) / 400 = 14975000 Hz, and a range of 30 dB / 400 = 0.075 dB.
    QCOMPARE(manager.freqStepProperty()->typedValue(), 14975000.0);
    QCOMPARE(manager.powerStepProperty()->typedValue(), 0.075);
}

// In C++ the conversion of a double to an integer type is undefined when the truncated value does
// not fit. These rows cover that for an unsigned target, and the property has to keep its old
// value for them.
void DevicePropertiesTest::integerPropertyRefusesUndefinedConversions_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("negative") << -1.0;
    QTest::newRow("huge") << 1e30;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
}

void DevicePropertiesTest::integerPropertyRefusesUndefinedConversions()
{
    QFETCH(double, value);
    auto *points = PropertyManager::instance()->createProperty<NumericProperty<unsigned int>>(
        QStringLiteral("T_P"), 401u);
    auto *mask =
        PropertyManager::instance()->createProperty<NumericProperty<unsigned char>>(QStringLiteral("T_M"), 1);
    points->setValue(value);
    mask->setValue(value);
    QCOMPARE(points->typedValue(), 401u);
    QCOMPARE(mask->typedValue(), quint8(1));
}

// The span grows around the present centre and is shifted, not cut, at a device limit. Centred:
// the centre of 10 MHz and 6 GHz is 3.005 GHz, give or take 0.5 GHz. Top: 5 GHz with a 3 GHz span
// would be 3.5 to 6.5 GHz and moves down to 3 to 6. Bottom: 505 MHz with 2 GHz would start at -495
// MHz and moves up to 10 MHz.
void DevicePropertiesTest::spanEdit_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("wantStart");
    QTest::addColumn<double>("wantStop");
    QTest::newRow("centred") << 10e6 << 6e9 << 1e9 << 2.505e9 << 3.505e9;
    QTest::newRow("against the top") << 4e9 << 6e9 << 3e9 << 3e9 << 6e9;
    QTest::newRow("against the bottom") << 10e6 << 1e9 << 2e9 << 10e6 << 2.01e9;
}

void DevicePropertiesTest::spanEdit()
{
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(double, span);
    QFETCH(double, wantStart);
    QFETCH(double, wantStop);
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    Cfg::FreqSweepProfile p;
    p.startFreq = start;
    p.stopFreq = stop;
    m_cfg->setFrequencySweep(p, 0, Cfg::FrequencyEdit::Stop);
    // Created after the setup request, so the count covers the edit alone. Start and stop both
    // change, yet they must go out together in one request.
    QSignalSpy requested(m_cfg.get(), &Cfg::frequencySweepChangeRequested);
    edit(manager.spanFrequencyProperty(), span);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requestedFreq(*m_cfg).startFreq, wantStart);
    QCOMPARE(requestedFreq(*m_cfg).stopFreq, wantStop);
}

// A 1-2-5 value such as 200 becomes 201 points, which gives 200 gaps. If the outcome equals the
// current count it comes out one lower: 200 on 201 gives 200, and 301 on 301 gives 300. Two stays
// two, smaller entries are raised to it, and 20000 is cut to the device's 10001.
void DevicePropertiesTest::pointsEdit_data()
{
    QTest::addColumn<uint>("current");
    QTest::addColumn<double>("edited");
    QTest::addColumn<uint>("want");
    QTest::newRow("1-2-5 value on 401") << 401u << 200.0 << 201u;
    QTest::newRow("1-2-5 value on 201") << 201u << 200.0 << 200u;
    QTest::newRow("two") << 401u << 2.0 << 2u;
    QTest::newRow("same as now") << 301u << 301.0 << 300u;
    QTest::newRow("zero gives two") << 401u << 0.0 << 2u;
    QTest::newRow("one gives two") << 401u << 1.0 << 2u;
    QTest::newRow("beyond the device") << 401u << 20000.0 << 10001u;
}

void DevicePropertiesTest::pointsEdit()
{
    QFETCH(uint, current);
    QFETCH(double, edited);
    QFETCH(uint, want);
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    Cfg::FreqSweepProfile p;
    p.points = current;
    m_cfg->setFrequencySweep(p, 0, Cfg::FrequencyEdit::Stop);
    edit(manager.tracePointsProperty(), edited);
    QCOMPARE(requestedFreq(*m_cfg).points, quint32(want));
}

void DevicePropertiesTest::frequencyStepEdit()
{
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    Cfg::FreqSweepProfile p;
    p.startFreq = 10e6;
    p.stopFreq = 110e6;
    m_cfg->setFrequencySweep(p, 0, Cfg::FrequencyEdit::Stop);
    // A step is turned into a number of points: 100 MHz / 1 MHz gives 100 gaps, hence 101 points.
    edit(manager.freqStepProperty(), 1e6);
    QCOMPARE(requestedFreq(*m_cfg).points, 101u);
    // A step finer than the device can sweep asks for its maximum.
    edit(manager.freqStepProperty(), 1e-3);
    QCOMPARE(requestedFreq(*m_cfg).points, 10001u);
}

void DevicePropertiesTest::badStepRefused_data()
{
    QTest::addColumn<double>("step");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -1.0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("larger than the span") << 1e30;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
}

void DevicePropertiesTest::badStepRefused()
{
    QFETCH(double, step);
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    Cfg::FreqSweepProfile p;
    m_cfg->setFrequencySweep(p, 0, Cfg::FrequencyEdit::Stop);
    // Loads the profile straight into the properties, so the step read next belongs to this sweep
    // and can serve as the value to return to.
    manager.applyFrequencySweep(p);
    const double before = manager.freqStepProperty()->typedValue();
    QSignalSpy requested(m_cfg.get(), &Cfg::frequencySweepChangeRequested);
    edit(manager.freqStepProperty(), step);
    // A bad step must not reach the configurator at all; the property goes back to its former step
    // and the request keeps its 401 points.
    QCOMPARE(requested.count(), 0);
    QCOMPARE(manager.freqStepProperty()->typedValue(), before);
    QCOMPARE(requestedFreq(*m_cfg).points, 401u);

    // The same rule for the power step of a power sweep.
    Cfg::PowerSweepProfile power;
    m_cfg->setPowerSweep(power, 0);
    manager.applyPowerSweep(power);
    const double powerBefore = manager.powerStepProperty()->typedValue();
    edit(manager.powerStepProperty(), step);
    Cfg::PowerSweepProfile now;
    QVERIFY(powerProfileOf(m_cfg->requestedConfig(), &now));
    QCOMPARE(now.points, 401u);
    QCOMPARE(manager.powerStepProperty()->typedValue(), powerBefore);
}

void DevicePropertiesTest::readOnlyWhileCalibrating()
{
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    // The registry was emptied after the previous test, so exactly the manager's own 18 properties
    // are present.
    QCOMPARE(PropertyManager::instance()->propertyNames().size(), 18);
    // A keypad step property of the frequency panel follows the same rule.
    PropertyManager::instance()->createProperty<NumericProperty<double>>(
        QStringLiteral("VNA_Freq_Input_Step"), 1e6);
    // Taken after the extra property was created, so the loops below cover it too, although the
    // manager did not create it.
    const QStringList names = PropertyManager::instance()->propertyNames();
    auto readOnly = [](const char *name) {
        return PropertyManager::instance()->getProperty(QString::fromLatin1(name))->isReadOnly();
    };
    QVERIFY(!readOnly("VNA_Start_Frequency"));
    QVERIFY(readOnly("VNA_Start_Power"));

    // The checks follow without running the event loop, so the read-only flags have to change
    // within this call.
    m_cfg->setManualCalibrationActive(true);
    for (const QString &name : names)
        QVERIFY2(PropertyManager::instance()->getProperty(name)->isReadOnly(), qPrintable(name));
    // Editing is refused meanwhile and the properties go back to the request in force.
    const Cfg::FreqSweepProfile before = requestedFreq(*m_cfg);
    edit(manager.startFrequencyProperty(), 1e9);
    QCOMPARE(requestedFreq(*m_cfg).startFreq, before.startFreq);
    QCOMPARE(manager.startFrequencyProperty()->typedValue(), before.startFreq);
    m_cfg->setManualCalibrationActive(false);

    // Frequency modes: power range read-only, the rest editable.
    for (const QString &name : names) {
        const bool want = name == QLatin1String("VNA_Start_Power") || name == QLatin1String("VNA_Stop_Power");
        QVERIFY2(PropertyManager::instance()->getProperty(name)->isReadOnly() == want, qPrintable(name));
    }
    // Power mode: the frequency range, span and power level are read-only instead.
    manager.applyPowerSweep(Cfg::PowerSweepProfile());
    QVERIFY(readOnly("VNA_Start_Frequency") && readOnly("VNA_Span_Frequency") && readOnly("VNA_Power_Level"));
    QVERIFY(!readOnly("VNA_Start_Power") && !readOnly("VNA_Stop_Power") && !readOnly("VNA_Trace_Points"));
}

void DevicePropertiesTest::refusedRequestRestoresProperties()
{
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    Cfg::FreqSweepProfile p;
    p.startFreq = 100e6;
    p.stopFreq = 200e6;
    m_cfg->setFrequencySweep(p, 0, Cfg::FrequencyEdit::Stop);
    // The worker refuses edits during a calibration; the edited property goes back.
    m_cfg->setManualCalibrationActive(true);
    // The rejection is expected before the emit below returns, which is why the count is compared
    // without waiting.
    QSignalSpy rejected(m_cfg.get(), &Cfg::frequencySweepRejected);
    manager.startFrequencyProperty()->setValue(150e6);
    emit manager.startFrequencyProperty()->editingFinished();
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(manager.startFrequencyProperty()->typedValue(), requestedFreq(*m_cfg).startFreq);
    // Comparing with the number as well rules out that the property and the request both moved to
    // 150 MHz.
    QCOMPARE(manager.startFrequencyProperty()->typedValue(), 100e6);
    // The configurator is shared with the tests that follow, so the calibration flag is taken
    // back.
    m_cfg->setManualCalibrationActive(false);
}

void DevicePropertiesTest::appliedSweeps()
{
    VnaPropertyManager manager(nullptr);
    QSignalSpy settingMode(&manager, &VnaPropertyManager::sweepSettingModeChanged);
    Cfg::FreqSweepProfile cw;
    // Equal start and stop make the manager report setting mode 3. The span and the step become 0,
    // but the step's maximum keeps its earlier value and does not shrink to 0 with the span.
    cw.startFreq = cw.stopFreq = 1e9;
    const double stepMax = manager.freqStepProperty()->metadata()->maxValue().value();
    manager.applyFrequencySweep(cw);
    QCOMPARE(manager.sweepSettingMode(), 3);
    QCOMPARE(settingMode.count(), 1);
    QCOMPARE(manager.spanFrequencyProperty()->typedValue(), 0.0);
    QCOMPARE(manager.centerFrequencyProperty()->typedValue(), 1e9);
    QCOMPARE(manager.freqStepProperty()->typedValue(), 0.0);
    QCOMPARE(manager.freqStepProperty()->metadata()->maxValue().value(), stepMax);

    Cfg::FreqSweepProfile log;
    log.sweepType = Cfg::SweepType::Logarithmic;
    manager.applyFrequencySweep(log);
    QCOMPARE(manager.sweepSettingMode(), 1);
    // Maximum points 0 (no instrument yet) makes the gap count 4294967295.
    QCOMPARE(manager.freqStepProperty()->metadata()->minValue().value(), (6e9 - 10e6) / 4294967295.0);

    // A power sweep leaves the level of the frequency modes alone, so -7 dBm survives. Its single
    // frequency goes into the centre property, while the start frequency keeps the 10 MHz of the
    // sweep before.
    manager.powerLevelProperty()->setValue(-7.0);
    Cfg::PowerSweepProfile power;
    power.cwFreq = 2e9;
    manager.applyPowerSweep(power);
    QCOMPARE(manager.sweepSettingMode(), 2);
    QCOMPARE(manager.powerLevelProperty()->typedValue(), -7.0);
    QCOMPARE(manager.centerFrequencyProperty()->typedValue(), 2e9);
    QCOMPARE(manager.startFrequencyProperty()->typedValue(), 10e6);
}

void DevicePropertiesTest::deviceLimits()
{
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    vna_device_limits limits{};
    limits.min_frequency_hz = 10e6;
    limits.max_frequency_hz = 6e9;
    // A NaN minimum makes the power range unusable, and the power properties stay as they are. The
    // frequency limits in the same structure are still applied.
    limits.min_power_dbm = std::numeric_limits<double>::quiet_NaN();
    limits.max_power_dbm = 10.0;
    limits.max_points = 10001;
    // The second argument pairs a flag with the longest dwell time. With the flag off the property
    // has no practical maximum; with {true, 2.5} the maximum is 2.5.
    manager.applyDeviceLimits(limits, {false, 0.0});
    QCOMPARE(manager.startPowerProperty()->typedValue(), -30.0); // unusable range: left alone
    QCOMPARE(manager.dwellTimeProperty()->metadata()->maxValue().value(), std::numeric_limits<double>::max());
    QCOMPARE(manager.spanFrequencyProperty()->metadata()->maxValue().value(), 6e9 - 10e6);
    limits.min_power_dbm = -40.0;
    manager.applyDeviceLimits(limits, {true, 2.5});
    QCOMPARE(manager.startPowerProperty()->typedValue(), -40.0);
    QCOMPARE(manager.stopPowerProperty()->typedValue(), 10.0);
    QCOMPARE(manager.dwellTimeProperty()->metadata()->maxValue().value(), 2.5);
    QCOMPARE(manager.tracePointsProperty()->metadata()->maxValue().value(), 10001.0);

    // The simulated instrument is not one of the maker's discrete-IF-bandwidth models.
    QCOMPARE(manager.ifBandwidthProperty()->property("z38IfbwDiscreteStepsEnabled").toBool(), false);
    // Switched on by hand so that the reset on disconnection can be seen. The signal is emitted
    // directly too, so the shared configurator stays connected for later tests.
    manager.ifBandwidthProperty()->setProperty("z38IfbwDiscreteStepsEnabled", true);
    emit m_cfg->connectionStateChanged(false);
    QCOMPARE(manager.ifBandwidthProperty()->property("z38IfbwDiscreteStepsEnabled").toBool(), false);
}

void DevicePropertiesTest::powerRangeRule()
{
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    Cfg::PowerSweepProfile p;
    p.startPower = -20.0;
    p.stopPower = 0.0;
    m_cfg->setPowerSweep(p, 0);
    edit(manager.startPowerProperty(), -50.0); // below the device's -40 dBm
    QCOMPARE(manager.startPowerProperty()->typedValue(), -20.0);
    Cfg::PowerSweepProfile now;
    QVERIFY(powerProfileOf(m_cfg->requestedConfig(), &now));
    QCOMPARE(now.startPower, -20.0);
    edit(manager.startPowerProperty(), -35.0);
    QVERIFY(powerProfileOf(m_cfg->requestedConfig(), &now));
    QCOMPARE(now.startPower, -35.0);
    // -36 dBm lies within the device's -40 to 10 dBm, so the order of start (-35) and stop is what
    // refuses it.
    edit(manager.stopPowerProperty(), -36.0); // not above the start
    QCOMPARE(manager.stopPowerProperty()->typedValue(), 0.0);
}

void DevicePropertiesTest::settingModeSwitch_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("wantStart");
    QTest::addColumn<double>("wantStop");
    QTest::addColumn<int>("wantType");
    QTest::newRow("log from a single frequency") << 1 << 1e9 << 1.1e9 << int(Cfg::SweepType::Logarithmic);
    QTest::newRow("CW at the centre") << 3 << 3e9 << 3e9 << int(Cfg::SweepType::Linear);
}

void DevicePropertiesTest::settingModeSwitch()
{
    QFETCH(int, mode);
    QFETCH(double, wantStart);
    QFETCH(double, wantStop);
    QFETCH(int, wantType);
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    // These calls do not finish an edit. The mode edit has to pick the values up from the
    // properties, because the request still holds the default 10 MHz to 6 GHz.
    manager.startFrequencyProperty()->setValue(1e9);
    manager.stopFrequencyProperty()->setValue(1e9);
    manager.centerFrequencyProperty()->setValue(3e9);
    edit(manager.sweepSettingModeProperty(), mode);
    const Cfg::FreqSweepProfile p = requestedFreq(*m_cfg);
    QCOMPARE(p.startFreq, wantStart);
    QCOMPARE(p.stopFreq, wantStop);
    QCOMPARE(int(p.sweepType), wantType);
}

void DevicePropertiesTest::sParamMaskFollowsCalibration()
{
    connectToServer();
    VnaPropertyManager manager(m_cfg.get());
    manager.setSParamMask(1);
    QCOMPARE(requestedFreq(*m_cfg).sParams, quint8(1));
    // This calibration type forces all four mask bits (15) into the property and the request. The
    // mask chosen before, 1, is remembered and returns when the type changes again.
    m_cfg->setCalibration(Cfg::CalibrationType::SOLT_12, false);
    QCOMPARE(manager.sParamProperty()->typedValue(), quint8(15));
    QCOMPARE(requestedFreq(*m_cfg).sParams, quint8(15));
    m_cfg->setCalibration(Cfg::CalibrationType::Last, false);
    QCOMPARE(requestedFreq(*m_cfg).sParams, quint8(1));

    // A change while a calibration runs waits until editing is free again.
    m_cfg->setManualCalibrationActive(true);
    manager.setSParamMask(5);
    QCOMPARE(requestedFreq(*m_cfg).sParams, quint8(1));
    // The postponed mask is sent some time after editing is free again, hence the wait in place of
    // a direct comparison.
    m_cfg->setManualCalibrationActive(false);
    QTRY_COMPARE_WITH_TIMEOUT(requestedFreq(*m_cfg).sParams, quint8(5), WaitMs);
}

void DevicePropertiesTest::runningEditNeedsConnection()
{
    // Declared before the manager, so it is destroyed after the manager that holds a pointer to
    // it. It is never started and therefore has no connection.
    LimitedConfigurator offline;
    VnaPropertyManager manager(&offline);
    const bool running = offline.isAcquisitionRunning();
    // Asks for the opposite of the present state, so an edit that took effect would show whichever
    // state the configurator starts in.
    edit(manager.sweepRunningProperty(), running ? 0 : 1);
    QCOMPARE(offline.isAcquisitionRunning(), running);
}

QTEST_GUILESS_MAIN(DevicePropertiesTest)
#include "tst_deviceproperties.moc"
