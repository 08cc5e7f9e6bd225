/*
 * Checks the text the startup code derives from values: default setup file names, numbers as they
 * appear in file names, and startup modes. Each test slot runs once per row of the table that the
 * slot with the same name plus _data builds. The date is fixed, so the expected names are literal
 * strings.
 */
#include "device/vnarecords.h"
#include "runtime/startupstate.h"
#include "runtimetesthelpers.h"
#include "sweepconfigs.h"

#include <QtTest>

using Config = VnaRecords::AppliedConfig;

namespace {

using SweepConfigs::frequencySweep;
using SweepConfigs::powerSweep;

} // namespace

class StartupNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void setupFileName_data()
    {
        QTest::addColumn<Config>("config");
        QTest::addColumn<QString>("name");
        QTest::newRow("frequency sweep") << frequencySweep(10e6, 6e9, 401, 0, 10e3)
                                         << QStringLiteral("setting_10m6g_0dbm_10khz_250102_030405");
        QTest::newRow("power sweep") << powerSweep(-30, 0, 100e6, 1e3)
                                     << QStringLiteral("setting_power-100m_-30-0dbm_1khz_250102_030405");
        QTest::newRow("no mode") << Config()
                                 << QStringLiteral("setting_unknown_unknown_unknown_250102_030405");
        // The mode says frequency sweep while the profile is a power sweep, so neither can be
        // relied on and range, power and bandwidth read unknown.
        Config wrongKind = powerSweep(-30, 0, 100e6, 1e3);
        wrongKind.mode = VnaRecords::Mode::FreqSweep;
        QTest::newRow("profile of the wrong kind")
            << wrongKind << QStringLiteral("setting_unknown_unknown_unknown_250102_030405");
        Config empty;
        empty.mode = VnaRecords::Mode::FreqSweep;
        QTest::newRow("empty profile reads as default")
            << empty << QStringLiteral("setting_10m6g_0dbm_10khz_250102_030405");
    }

    void setupFileName()
    {
        QFETCH(Config, config);
        QFETCH(QString, name);
        const QDateTime when(QDate(2025, 1, 2), QTime(3, 4, 5));
        QCOMPARE(defaultSetupFileName(config, when), name);
        // A given base name replaces the prefix and the range. The search starts at 8, just past
        // the underscore of "setting_", so "setting_10m6g_0dbm_10khz_250102_030405" becomes
        // "custom_0dbm_10khz_250102_030405".
        QCOMPARE(defaultSetupFileBaseName(config, when, QStringLiteral("custom")),
                 QStringLiteral("custom") + name.mid(name.indexOf(QLatin1Char('_'), 8)));
    }

    void fileNumbers_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.25 GHz") << 1.25e9 << QStringLiteral("1p25g");
        // The point becomes p, and the unit letter starts at 1000: 999.5 stays 999p5, 1000 turns
        // into 1k. Values below 1 get no letter, so m stands for mega alone.
        QTest::newRow("999.5 Hz") << 999.5 << QStringLiteral("999p5");
        QTest::newRow("1000 Hz") << 1000.0 << QStringLiteral("1k");
        QTest::newRow("0.25 Hz") << 0.25 << QStringLiteral("0p25");
        QTest::newRow("-30") << -30.0 << QStringLiteral("-30");
        QTest::newRow("-2.5 MHz") << -2.5e6 << QStringLiteral("-2p5m");
    }

    void fileNumbers()
    {
        QFETCH(double, hz);
        QFETCH(QString, text);
        QCOMPARE(formatFileFrequency(hz), text);
    }

    void startupMode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");
        QTest::newRow("last with blanks") << QStringLiteral(" last ") << int(StartupMode::Last);
        QTest::newRow("LAST") << QStringLiteral("LAST") << int(StartupMode::Last);
        QTest::newRow("user") << QStringLiteral("user") << int(StartupMode::User);
        // The whole word must match; anything else, empty text included, falls back to Default.
        QTest::newRow("Users") << QStringLiteral("Users") << int(StartupMode::Default);
        QTest::newRow("empty") << QString() << int(StartupMode::Default);
    }

    void startupMode()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QCOMPARE(int(startupModeFromString(text)), mode);
        // Writing a mode out and reading it back must give the same mode.
        QCOMPARE(startupModeFromString(startupModeName(StartupMode(mode))), StartupMode(mode));
    }
};

// Initialised before main runs, which puts the class on the runner list.
static const bool startupNamesTestRegistered = registerRuntimeTest<StartupNamesTest>();

#include "tst_startupnames.moc"
