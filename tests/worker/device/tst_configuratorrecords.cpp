/*
 * Checks the plain records and enumerations that VnaAsyncConfigurator publishes: their default
 * values, the enumerator names and numbers, their registration with Qt's meta-type system and
 * their passage through queued signals. No device is connected and start() is not called; where a
 * configurator is built, it serves for its signals and type registration alone. Table-driven tests
 * get their rows from the function with the _data suffix, which QtTest runs first. The last test
 * emits from a second thread and checks on the main thread what arrived.
 */
#include "device/vnaasyncconfigurator.h"

#include <QMetaEnum>
#include <QSequentialIterable>
#include <QThread>
#include <QtTest>

using Vac = VnaAsyncConfigurator;

class TestConfiguratorRecords : public QObject
{
    Q_OBJECT

private slots:
    // Members of different types are converted to double so that one table and one comparison
    // cover them. Enumerators compare by number and booleans as 0 or 1.
    void recordDefaults_data()
    {
        QTest::addColumn<double>("actual");
        QTest::addColumn<double>("expected");

        const Vac::FreqSweepProfile freq;
        QTest::newRow("freq start") << freq.startFreq << 10e6;
        QTest::newRow("freq stop") << freq.stopFreq << 6e9;
        QTest::newRow("freq points") << double(freq.points) << 401.0;
        QTest::newRow("freq sweep type") << double(freq.sweepType) << double(Vac::SweepType::Linear);
        QTest::newRow("freq power") << freq.powerLevel << 0.0;
        QTest::newRow("freq ifbw") << freq.ifbw << 10e3;
        QTest::newRow("freq dwell") << freq.dwellTime << 0.0;
        QTest::newRow("freq average") << double(freq.average) << 1.0;
        // 15 is 1 + 2 + 4 + 8, the bits of S11, S22, S21 and S12: by default a sweep measures all
        // four.
        QTest::newRow("freq sparams") << double(freq.sParams) << 15.0;

        const Vac::PowerSweepProfile power;
        QTest::newRow("power start") << power.startPower << -30.0;
        QTest::newRow("power stop") << power.stopPower << 0.0;
        QTest::newRow("power points") << double(power.points) << 401.0;
        QTest::newRow("power cw") << power.cwFreq << 100e6;
        QTest::newRow("power ifbw") << power.ifbw << 10e3;
        QTest::newRow("power dwell") << power.dwellTime << 0.0;
        QTest::newRow("power average") << double(power.average) << 1.0;
        QTest::newRow("power sparams") << double(power.sParams) << 15.0;

        const Vac::AppliedConfig applied;
        QTest::newRow("applied mode") << double(applied.mode) << double(Vac::Mode::None);
        QTest::newRow("applied revisions")
            << double(applied.profileRevision + applied.controlRevision) << 0.0;
        QTest::newRow("applied origin") << double(applied.origin) << 0.0;

        const Vac::DeviceState state;
        QTest::newRow("state mode") << double(state.mode) << double(Vac::Mode::None);
        QTest::newRow("state phase") << double(state.phase) << double(Vac::AcquisitionPhase::Disconnected);
        QTest::newRow("state average target") << double(state.averageTarget) << 1.0;
        QTest::newRow("state status age") << double(state.statusAgeMs) << -1.0;
        QTest::newRow("state telemetry age") << double(state.telemetryAgeMs) << -1.0;

        const Vac::CalibrationState cal;
        QTest::newRow("cal type") << double(cal.type) << double(Vac::CalibrationType::Last);
        QTest::newRow("cal phase") << double(cal.phase) << double(Vac::CalibrationPhase::Idle);
        QTest::newRow("cal progress state") << double(cal.progressState) << -1.0;
        QTest::newRow("cal progress percent") << double(cal.progressPercent) << -1.0;

        const Vac::CalibrationFinalizeResult finalize;
        // Zero means success, as finalizeReplacesCachedCalibration in tst_devicejobs.cpp checks,
        // so a result nobody filled in counts as failed.
        QTest::newRow("finalize status") << double(finalize.status) << 1.0;

        const PortExtensionPortSettings port;
        QTest::newRow("port velocity factor") << port.velocityFactor << 0.76;
        QTest::newRow("port reference frequency") << port.referenceFrequency << 1e9;

        const ScpiTransactionResult scpi;
        QTest::newRow("scpi reconciled") << double(scpi.reconciled) << 1.0;
    }

    void recordDefaults()
    {
        QFETCH(double, actual);
        QFETCH(double, expected);
        // QCOMPARE on doubles allows a relative error of about 1e-12, so an expected 0.0 is met
        // only by exactly zero.
        QCOMPARE(actual, expected);
    }

    void emptyRecords()
    {
        // An invalid variant marks a record without a profile; a default profile in its place
        // would look like a real request.
        QVERIFY(!Vac::AppliedConfig().profile.isValid());
        QVERIFY(!Vac::DeviceState().profile.isValid());
        QVERIFY(Vac::CalibrationState().activeCalibrationFile.isEmpty());
    }

    // Property editors and saved settings look the enumerators up by name.
    void publishedEnumerations_data()
    {
        QTest::addColumn<QByteArray>("enumeration");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("value");
        // The numbers are spelled out rather than taken from the enumerators, so inserting an
        // enumerator in the middle, which shifts those after it, fails here.
        QTest::newRow("mode") << QByteArray("Mode") << QByteArray("None") << 2;
        QTest::newRow("mode settings") << QByteArray("ModeSettings") << QByteArray("ZeroSpanCWSweep") << 3;
        QTest::newRow("sweep type") << QByteArray("SweepType") << QByteArray("Logarithmic") << 1;
        QTest::newRow("frequency edit") << QByteArray("FrequencyEdit") << QByteArray("Points") << 4;
        QTest::newRow("sweep mode") << QByteArray("SweepMode") << QByteArray("Last") << 2;
        QTest::newRow("phase") << QByteArray("AcquisitionPhase") << QByteArray("UnexpectedIdle") << 5;
        // SParam values are mask bits and therefore powers of two, in another order than the
        // display: S22 is 2 but comes last in SParamOrder.
        QTest::newRow("s22") << QByteArray("SParam") << QByteArray("S22") << 2;
        QTest::newRow("s21") << QByteArray("SParam") << QByteArray("S21") << 4;
        QTest::newRow("s12") << QByteArray("SParam") << QByteArray("S12") << 8;
        QTest::newRow("calibration type") << QByteArray("CalibrationType") << QByteArray("TRL_12") << 7;
        QTest::newRow("standard") << QByteArray("CalibrationStandard") << QByteArray("Line") << 5;
        QTest::newRow("measurement") << QByteArray("MeasurementType") << QByteArray("Isolation") << 6;
        QTest::newRow("calibration phase") << QByteArray("CalibrationPhase") << QByteArray("Active") << 4;
        QTest::newRow("firmware stage")
            << QByteArray("FirmwareUpdateStage") << QByteArray("VerifyingVersion") << 3;
    }

    void publishedEnumerations()
    {
        QFETCH(QByteArray, enumeration);
        QFETCH(QByteArray, key);
        QFETCH(int, value);
        // The static meta-object is enough for the lookup, so no configurator is built. An
        // enumeration that is not declared to moc gives index -1.
        const QMetaObject &meta = Vac::staticMetaObject;
        const int index = meta.indexOfEnumerator(enumeration.constData());
        QVERIFY(index >= 0);
        bool ok = false;
        // keyToValue returns -1 for an unknown key, and ok tells that apart from an enumerator
        // whose value is -1.
        QCOMPARE(meta.enumerator(index).keyToValue(key.constData(), &ok), value);
        QVERIFY(ok);
    }

    void sParamOrderAndText()
    {
        QStringList texts;
        quint8 mask = 0;
        for (Vac::SParam sparam : Vac::SParamOrder) {
            texts << QString::fromLatin1(Vac::sParamText(sparam));
            // The mask catches a gap or a repeat: 1 | 4 | 8 | 2 = 15, while S11 listed twice in
            // place of S22 would give 13.
            mask |= quint8(sparam);
        }
        QCOMPARE(texts, (QStringList{"S11", "S21", "S12", "S22"}));
        QCOMPARE(mask, Vac::AllSParamsMask);
        // 3 is S11 and S22 together, not one S-parameter, so there is no text for it and callers
        // have to expect null.
        QVERIFY(Vac::sParamText(Vac::SParam(3)) == nullptr);
    }

    void metaTypeNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        for (const char *name :
             {"VnaAsyncConfigurator::AppliedConfig", "VnaAsyncConfigurator::DeviceState",
              "VnaAsyncConfigurator::TraceData", "QVector<VnaAsyncConfigurator::TraceData>",
              "VnaAsyncConfigurator::CalibrationState", "VnaAsyncConfigurator::ReferenceConfig",
              "ScpiTransactionSource", "ScpiTransactionResult", "VnaAsyncConfigurator::StreamingFrame"})
            QTest::newRow(name) << QByteArray(name);
    }

    void metaTypeNames()
    {
        QFETCH(QByteArray, name);
        // Looking up a custom type by name works only once it has been registered at run time, so
        // a configurator is built before the lookup.
        Vac configurator(true);
        QVERIFY(QMetaType::type(name.constData()) != QMetaType::UnknownType);
    }

    void traceVectorIteratesAsSequence()
    {
        Vac configurator(true);
        Vac::TraceData s11;
        s11.sparam = quint32(Vac::SParam::S11);
        s11.real = {0.5, 0.25};
        Vac::TraceData s21;
        s21.sparam = quint32(Vac::SParam::S21);
        const QVariant variant = QVariant::fromValue(QVector<Vac::TraceData>{s11, s21});

        QVERIFY(variant.canConvert<QVariantList>());
        const QSequentialIterable iterable = variant.value<QSequentialIterable>();
        QCOMPARE(iterable.size(), 2);
        QCOMPARE(iterable.at(0).value<Vac::TraceData>().real, (QVector<double>{0.5, 0.25}));
        QCOMPARE(iterable.at(1).value<Vac::TraceData>().sparam, quint32(Vac::SParam::S21));
    }

    // The records must survive a queued hop from the worker thread to the GUI thread.
    void recordsCrossThreadsInQueuedSignals()
    {
        Vac configurator(true);
        // The receiver lives in the main thread, so queued calls with it as context run there,
        // once its event loop turns.
        QObject receiver;
        Vac::AppliedConfig gotConfig;
        Vac::CalibrationState gotCalibration;
        ScpiTransactionResult gotScpi;
        // Starts at a stage other than the one sent, so an undelivered signal cannot pass the
        // comparison below.
        Vac::FirmwareUpdateStage gotStage = Vac::FirmwareUpdateStage::WritingFirmware;
        int delivered = 0;
        QThread *const mainThread = QThread::currentThread();
        bool allOnMainThread = true;
        // Called from each handler. The handlers run one after another on the main thread, so the
        // counter and flag need no lock.
        auto note = [&] {
            allOnMainThread = allOnMainThread && QThread::currentThread() == mainThread;
            ++delivered;
        };
        // A queued connection copies the argument into an event, which works only for types the
        // meta-type system knows; with a direct connection the handler would run on the worker
        // thread and the types would go untested.
        connect(
            &configurator, &Vac::appliedConfigChanged, &receiver,
            [&](const Vac::AppliedConfig &cfg) {
                gotConfig = cfg;
                note();
            },
            Qt::QueuedConnection);
        connect(
            &configurator, &Vac::calibrationStateChanged, &receiver,
            [&](const Vac::CalibrationState &state) {
                gotCalibration = state;
                note();
            },
            Qt::QueuedConnection);
        connect(
            &configurator, &Vac::externalScpiFinished, &receiver,
            [&](qulonglong, qulonglong, const ScpiTransactionResult &result) {
                gotScpi = result;
                note();
            },
            Qt::QueuedConnection);
        connect(
            &configurator, &Vac::firmwareUpdateProgress, &receiver,
            [&](int, Vac::FirmwareUpdateStage stage) {
                gotStage = stage;
                note();
            },
            Qt::QueuedConnection);

        Vac::FreqSweepProfile profile;
        // Values unlike the defaults, 1.5 GHz against 10 MHz and mask 4 against 15, show that the
        // content travelled and not a fresh record.
        profile.startFreq = 1.5e9;
        profile.sParams = quint8(Vac::SParam::S21);
        Vac::AppliedConfig config;
        config.mode = Vac::Mode::FreqSweep;
        config.profile = QVariant::fromValue(profile);
        config.profileRevision = 7;
        Vac::CalibrationState calibration;
        calibration.type = Vac::CalibrationType::SOLT_12;
        calibration.activeCalibrationFile = QStringLiteral("/tmp/a.cal");
        ScpiTransactionResult scpi;
        scpi.response = QByteArrayLiteral("1\n");
        scpi.errorCode = 9;

        QThread *worker = QThread::create([&] {
            emit configurator.appliedConfigChanged(config);
            emit configurator.calibrationStateChanged(calibration);
            emit configurator.externalScpiFinished(1, 2, scpi);
            emit configurator.firmwareUpdateProgress(50, Vac::FirmwareUpdateStage::Reconnecting);
        });
        worker->start();
        // Waiting blocks the main event loop, so the four events stay queued until the thread has
        // ended. The thread must be finished before it is deleted.
        QVERIFY(worker->wait(30000));
        delete worker;

        // This turns the event loop until the four handlers have run; the values are read only
        // afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(delivered, 4, 30000);
        QVERIFY(allOnMainThread);
        QCOMPARE(gotConfig.mode, Vac::Mode::FreqSweep);
        QCOMPARE(gotConfig.profileRevision, quint64(7));
        QVERIFY(gotConfig.profile.canConvert<Vac::FreqSweepProfile>());
        const auto gotProfile = gotConfig.profile.value<Vac::FreqSweepProfile>();
        QCOMPARE(gotProfile.startFreq, 1.5e9);
        QCOMPARE(gotProfile.sParams, quint8(Vac::SParam::S21));
        QCOMPARE(gotCalibration.type, Vac::CalibrationType::SOLT_12);
        QCOMPARE(gotCalibration.activeCalibrationFile, QStringLiteral("/tmp/a.cal"));
        QCOMPARE(gotScpi.response, QByteArrayLiteral("1\n"));
        QCOMPARE(gotScpi.errorCode, quint32(9));
        QCOMPARE(gotStage, Vac::FirmwareUpdateStage::Reconnecting);
    }
};

// QCoreApplication supplies the event loop that the queued signals need; no display is required.
QTEST_GUILESS_MAIN(TestConfiguratorRecords)
#include "tst_configuratorrecords.moc"
