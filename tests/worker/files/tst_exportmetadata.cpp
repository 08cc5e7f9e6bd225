/*
 * Checks how buildTouchstoneExportMetadata() fills the header fields of an export from a device
 * record, a sweep, the calibration state and the remembered reconnect record. The data rows vary
 * the record's serial, the calibration type and the isolation code, while the device record stays
 * the same. The calibration results are compared with the row's expected texts, the other fields
 * with fixed values. A last call with a null device record covers the defaults.
 */
#include "device/vnaasyncconfigurator.h"
#include "files/exportmetadata.h"
#include "sweepconfigs.h"

#include <QTest>
#include <cstring>
#include <halyard/halyard.h>

namespace {

using Cfg = VnaAsyncConfigurator;

// Passed in as the export time, so the ISO text can be compared exactly: 2026-03-04T05:06:07.
const QDateTime kTime(QDate(2026, 3, 4), QTime(5, 6, 7));

} // namespace

// The export's header fields, taken from the client library's device record and the worker.
class TestExportMetadata : public QObject
{
    Q_OBJECT

private slots:
    void touchstoneMetadata_data()
    {
        QTest::addColumn<QString>("recordSerial");
        QTest::addColumn<int>("calType");
        QTest::addColumn<int>("isolation");
        QTest::addColumn<QString>("calFile");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QString>("isolationName");
        QTest::newRow("same device") << "SN1" << 5 << 1 << "osl.cal"
                                     << "SOLT_12"
                                     << "factory";
        // An empty serial does not rule the record out: its file name and isolation source are
        // still expected.
        QTest::newRow("record without serial") << "" << 0 << 2 << "osl.cal"
                                               << "OSL_1"
                                               << "user";
        // SN2 is not the connected SN1, so the record's file is left out, while the type name
        // still comes from the calibration state.
        QTest::newRow("other device") << "SN2" << 7 << 0 << ""
                                      << "TRL_12"
                                      << "none";
        // Type Last means correction is off: the file stays empty although the serials agree, and
        // isolation code 9 gives "none".
        QTest::newRow("correction off") << "SN1" << int(Cfg::CalibrationType::Last) << 9 << ""
                                        << ""
                                        << "none";
    }
    void touchstoneMetadata()
    {
        QFETCH(QString, recordSerial);
        QFETCH(int, calType);
        QFETCH(int, isolation);
        vna_device_info info{};
        // The blanks around the name must be gone from the result.
        std::strcpy(info.manufacturer, " Lumetra ");
        std::strcpy(info.model, "L2");
        std::strcpy(info.serial, "SN1");
        std::strcpy(info.firmware_revision, "1.2");
        Cfg::CalibrationState cal;
        cal.connected = true;
        cal.type = Cfg::CalibrationType(calType);
        Cfg::CalibrationReconnectState record;
        record.deviceSerial = recordSerial;
        // Only the last path component is expected in the export, osl.cal.
        record.calibrationFile = QStringLiteral("/cal/osl.cal");
        record.isolationSource = quint8(isolation);
        const TouchstoneExportMetadata meta =
            buildTouchstoneExportMetadata(&info, SweepConfigs::exportSweep(), cal, record, kTime);
        QCOMPARE(meta.manufacturer, QStringLiteral("Lumetra"));
        QCOMPARE(meta.serialNumber, QStringLiteral("SN1"));
        QCOMPARE(meta.exportTime, kTime.toString(Qt::ISODate));
        QVERIFY(meta.hasSweepSettings);
        QCOMPARE(meta.sweepType, QStringLiteral("Logarithmic"));
        QCOMPARE(meta.averageCount, 4);
        QVERIFY(meta.hasCalibration);
        QCOMPARE(meta.correctionOn, calType != int(Cfg::CalibrationType::Last));
        QTEST(meta.calibrationFile, "calFile");
        QTEST(meta.calibrationType, "typeName");
        QTEST(meta.isolationSource, "isolationName");

        // With no time argument the export time must still be filled in.
        const TouchstoneExportMetadata bare = buildTouchstoneExportMetadata(nullptr);
        QVERIFY(!bare.exportTime.isEmpty());
        QVERIFY(bare.manufacturer.isEmpty());
        QVERIFY(!bare.hasSweepSettings);
    }
};

QTEST_GUILESS_MAIN(TestExportMetadata)

#include "tst_exportmetadata.moc"
