/*
 * Checks the thermal controller from outside: which status it reports for a given configuration
 * file, and which guard status messages and sample replies it accepts. The rule tests start from
 * one valid message and change a single part per row, so a refusal can be traced to that part. The
 * start tests write real files into a temporary folder and read the outcome through the status
 * signal. The class adds itself to the shared runner list at the end.
 */
#include "runtime/rfuthermalcontroller.h"
#include "thermaltestsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An accepted message that already sits on two limits: 5050 RPM is the profile's maximum of 5000
// plus its tolerance of 50, and an age of -1 is the lowest allowed.
QJsonObject guardStatus()
{
    return QJsonObject{{"version", 1},     {"type", "status"}, {"serial", "RFU-1"}, {"simulation", false},
                       {"session", "g-1"}, {"lease", "l-1"},   {"ready", true},     {"rpmValid", true},
                       {"fault", false},   {"rpm", 5050},      {"ageMs", -1},       {"reason", ""}};
}

// Leaves profile.ini in the folder as well as returning the loaded profile; startStatus needs only
// the file.
RfuDeviceProfile profileFor(const QTemporaryDir &dir)
{
    const QString path = dir.filePath("profile.ini");
    ThermalTest::writeProfile(path, ThermalTest::profileFields("RFU-1"));
    RfuDeviceProfile profile;
    loadDeviceProfile(path, &profile);
    return profile;
}

} // namespace

class TestThermalControl : public QObject
{
    Q_OBJECT
private slots:
    void startStatus_data();
    void startStatus();
    void sameStatusOnce();
    void guardStatusRules_data();
    void guardStatusRules();
    void sampleRules_data();
    void sampleRules();
};

void TestThermalControl::startStatus_data()
{
    QTest::addColumn<QString>("settings"); // %P: a valid profile, %D: the test's folder
    QTest::addColumn<QString>("status");   // empty: control runs
    QTest::newRow("disabled") << "[RfuThermalControl]\nEnabled=false\nTargetTemperatureC=45\n"
                              << "Disabled:Disabled in configuration";
    QTest::newRow("not a bool") << "[RfuThermalControl]\nEnabled=yes\nTargetTemperatureC=45\n"
                                << "Disabled:Expected true or false: Enabled";
    QTest::newRow("target missing") << "[RfuThermalControl]\nEnabled=true\n"
                                    << "Disabled:Missing configuration field: TargetTemperatureC";
    QTest::newRow("no profile") << "[RfuThermalControl]\nEnabled=true\nTargetTemperatureC=45\n"
                                   "DeviceProfile=/nonexistent/profile.ini\n"
                                << "Disabled:Cannot read thermal configuration: /nonexistent/profile.ini";
    // The profile allows targets from 30 to 50 degrees, so 55 is a well-formed number that the
    // device range refuses.
    QTest::newRow("target outside the profile")
        << "[RfuThermalControl]\nEnabled=true\nTargetTemperatureC=55\nDeviceProfile=%P\n"
        << "Disabled:TargetTemperatureC is outside the validated device range";
    // A real backend exists on Linux: an enabled, valid configuration runs the control loop.
    QTest::newRow("enabled with a valid profile") << "[RfuThermalControl]\nEnabled=true\nTargetTemperatureC="
                                                     "45\nDeviceProfile=%P\nGuardSocket=%D/guard.sock\n"
                                                  << QString();
}

void TestThermalControl::startStatus()
{
    QFETCH(QString, settings);
    QFETCH(QString, status);
    QTemporaryDir dir;
    profileFor(dir);
    QFile file(dir.filePath("settings.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Both placeholders are filled in here because the temporary folder does not exist yet when
    // the rows are built.
    file.write(settings.replace("%P", dir.filePath("profile.ini")).replace("%D", dir.path()).toUtf8());
    // Closing writes out the buffered text; otherwise the controller could read an incomplete
    // file.
    file.close();

    RfuThermalController controller(nullptr);
    controller.setConfigurationPath(file.fileName());
    // The spy has to be connected before start, since the status is expected by the time start
    // returns.
    QSignalSpy reported(&controller, &RfuThermalController::statusReported);
    controller.start();
    if (status.isEmpty()) {
        QVERIFY(controller.isRunning());
        QCOMPARE(controller.socketPath(), dir.filePath("guard.sock"));
        // A controller that has just started must be in the Guard state, before any sample has
        // been handled.
        QCOMPARE(controller.coreState(), RfuThermalState::Guard);
    } else {
        QVERIFY(!controller.isRunning());
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.constFirst().constFirst().toString(), status);
    }
    controller.stop();
}

// Starting twice with the same missing file must report the reason only once. The socket path is
// checked before any configuration is set, so it is the built-in default.
void TestThermalControl::sameStatusOnce()
{
    QTemporaryDir dir;
    RfuThermalController controller(nullptr);
    QCOMPARE(controller.socketPath(), QStringLiteral("/run/lumetra-rfu/fan.sock"));
    controller.setConfigurationPath(dir.filePath("missing.ini"));
    QSignalSpy reported(&controller, &RfuThermalController::statusReported);
    controller.start();
    controller.start();
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.constFirst().constFirst().toString(),
             QStringLiteral("Disabled:Cannot read thermal configuration: ") + dir.filePath("missing.ini"));
}

void TestThermalControl::guardStatusRules_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // Undefined removes the key
    QTest::addColumn<bool>("accepted");
    // An empty key leaves the message unchanged, which proves that the base message itself is
    // accepted.
    QTest::newRow("as sent") << "" << QJsonValue() << true;
    QTest::newRow("simulated guard") << "simulation" << QJsonValue(true) << false;
    // A missing flag is refused just like a true one, so a guard has to state that it is not
    // simulated.
    QTest::newRow("simulation missing") << "simulation" << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("other serial") << "serial" << QJsonValue("RFU-2") << false;
    // One above the limit: 5000 + 50 + 1. The unchanged message covers the limit itself.
    QTest::newRow("rpm over maximum and tolerance") << "rpm" << QJsonValue(5051) << false;
    QTest::newRow("rpm not whole") << "rpm" << QJsonValue(100.5) << false;
    QTest::newRow("age below -1") << "ageMs" << QJsonValue(-2) << false;
    QTest::newRow("empty session") << "session" << QJsonValue("") << false;
    QTest::newRow("long lease") << "lease" << QJsonValue(QString(257, 'x')) << false;
    QTest::newRow("fault missing") << "fault" << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("version 2") << "version" << QJsonValue(2) << false;
}

void TestThermalControl::guardStatusRules()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QJsonObject status = guardStatus();
    if (!key.isEmpty()) {
        // Undefined stands for an absent key, so the key is removed instead of being inserted with
        // a value.
        if (value.isUndefined())
            status.remove(key);
        else
            status.insert(key, value);
    }
    QCOMPARE(RfuThermalController::acceptGuardStatus(status, profileFor(dir)), accepted);
}

void TestThermalControl::sampleRules_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<bool>("valid");
    // Each row edits a copy, because replace changes the array in place. The replaced texts occur
    // only once in this reply; keep that true when changing it, or a row will alter more than one
    // field.
    const QByteArray good =
        R"({"version":1,"valid":true,"serial":"RFU-1","session":"a","sequence":"7","temperatureC":40.5,"ageMs":12})";
    QTest::newRow("good") << good << true << true;
    // Parsing and validity are separate: a well-formed reply that marks itself invalid still
    // parses, and the flag is passed on in the sample.
    QTest::newRow("marked invalid") << QByteArray(good).replace("\"valid\":true", "\"valid\":false") << true
                                    << false;
    QTest::newRow("sequence zero") << QByteArray(good).replace("\"7\"", "\"0\"") << false << false;
    QTest::newRow("sequence not digits") << QByteArray(good).replace("\"7\"", "\"7a\"") << false << false;
    // The sequence travels as a string because JSON numbers are commonly read as doubles, which
    // cannot hold every 64-bit integer exactly.
    QTest::newRow("sequence as number") << QByteArray(good).replace("\"7\"", "7") << false << false;
    QTest::newRow("age not whole") << QByteArray(good).replace("12", "1.5") << false << false;
    QTest::newRow("empty serial") << QByteArray(good).replace("RFU-1", "") << false << false;
    QTest::newRow("version 2") << QByteArray(good).replace("\"version\":1", "\"version\":2") << false
                               << false;
    QTest::newRow("empty reply") << QByteArray() << false << false;
}

void TestThermalControl::sampleRules()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, parsed);
    QFETCH(bool, valid);
    RfuThermalSample sample;
    QCOMPARE(RfuThermalController::parseSample(reply, &sample), parsed);
    // A refused reply promises nothing about the sample, so its fields are checked only after a
    // successful parse. Encoding it again must give the sequence back as a string.
    if (parsed) {
        QCOMPARE(sample.valid, valid);
        QCOMPARE(sample.sequence, quint64(7));
        QCOMPARE(RfuThermalController::encodeSample(sample).value("sequence").toString(),
                 QStringLiteral("7"));
    }
}

// The variable exists only for its initialiser, which registers the class before main runs. Being
// static, it can share its name with those in other test files.
static const bool registered = registerThermalTest<TestThermalControl>();
#include "tst_thermalcontrol.moc"
