#include "device/vnaasyncconfigurator.h"
#include "runtime/languageselection.h"
#include "runtime/startupstate.h"
#include "runtimetesthelpers.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <utils/translator.h>

using Config = VnaAsyncConfigurator::AppliedConfig;

namespace {

Config frequencySweep(double start, double stop, double power, double ifbw)
{
    VnaAsyncConfigurator::FreqSweepProfile profile;
    profile.startFreq = start;
    profile.stopFreq = stop;
    profile.powerLevel = power;
    profile.ifbw = ifbw;
    Config config;
    config.mode = VnaAsyncConfigurator::Mode::FreqSweep;
    config.profile = QVariant::fromValue(profile);
    return config;
}

Config powerSweep(double startPower, double stopPower, double cw, double ifbw)
{
    VnaAsyncConfigurator::PowerSweepProfile profile;
    profile.startPower = startPower;
    profile.stopPower = stopPower;
    profile.cwFreq = cw;
    profile.ifbw = ifbw;
    Config config;
    config.mode = VnaAsyncConfigurator::Mode::PowerSweep;
    config.profile = QVariant::fromValue(profile);
    return config;
}

const QString chinese = QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87(\xe5\x85\xa8)");

} // namespace

class StartupNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void setupFileName_data()
    {
        QTest::addColumn<Config>("config");
        QTest::addColumn<QString>("name");
        QTest::newRow("frequency sweep")
            << frequencySweep(10e6, 6e9, 0, 10e3) << QStringLiteral("setting_10m6g_0dbm_10khz_250102_030405");
        QTest::newRow("power sweep") << powerSweep(-30, 0, 100e6, 1e3)
                                     << QStringLiteral("setting_power-100m_-30-0dbm_1khz_250102_030405");
        QTest::newRow("no mode") << Config()
                                 << QStringLiteral("setting_unknown_unknown_unknown_250102_030405");
        Config wrongKind = powerSweep(-30, 0, 100e6, 1e3);
        wrongKind.mode = VnaAsyncConfigurator::Mode::FreqSweep;
        QTest::newRow("profile of the wrong kind")
            << wrongKind << QStringLiteral("setting_unknown_unknown_unknown_250102_030405");
        Config empty;
        empty.mode = VnaAsyncConfigurator::Mode::FreqSweep;
        QTest::newRow("empty profile reads as default")
            << empty << QStringLiteral("setting_10m6g_0dbm_10khz_250102_030405");
    }

    void setupFileName()
    {
        QFETCH(Config, config);
        QFETCH(QString, name);
        const QDateTime when(QDate(2025, 1, 2), QTime(3, 4, 5));
        QCOMPARE(defaultSetupFileName(config, when), name);
        QCOMPARE(defaultSetupFileBaseName(config, when, QStringLiteral("custom")),
                 QStringLiteral("custom") + name.mid(name.indexOf(QLatin1Char('_'), 8)));
    }

    void fileNumbers_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.25 GHz") << 1.25e9 << QStringLiteral("1p25g");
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
        QTest::newRow("Users") << QStringLiteral("Users") << int(StartupMode::Default);
        QTest::newRow("empty") << QString() << int(StartupMode::Default);
    }

    void startupMode()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QCOMPARE(int(startupModeFromString(text)), mode);
        QCOMPARE(startupModeFromString(startupModeName(StartupMode(mode))), StartupMode(mode));
    }

    void languageName_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("column");
        QTest::newRow("ZH_cn") << QStringLiteral("ZH_cn") << chinese;
        QTest::newRow("chinese with blanks") << QStringLiteral("  chinese ") << chinese;
        QTest::newRow("zh-CN") << QStringLiteral("zh-CN") << chinese;
        QTest::newRow("hex escapes") << QStringLiteral("\\xe4\\xb8\\xad\\xe6\\x96\\x87") << chinese;
        QTest::newRow("UTF-8 read as Latin-1")
            << QString::fromLatin1(QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87").toUtf8()) << chinese;
        QTest::newRow("the column itself") << chinese << chinese;
        QTest::newRow("EN") << QStringLiteral("EN") << QStringLiteral("English");
        QTest::newRow("en_us") << QStringLiteral("en_us") << QStringLiteral("English");
        QTest::newRow("empty") << QString() << QStringLiteral("English");
        QTest::newRow("other name kept") << QStringLiteral("Deutsch") << QStringLiteral("Deutsch");
        QTest::newRow("short escape kept") << QStringLiteral("ab\\x4") << QStringLiteral("ab\\x4");
    }

    void languageName()
    {
        QFETCH(QString, configured);
        QFETCH(QString, column);
        QCOMPARE(normalizeLanguageName(configured), column);
    }

    void qtCatalog_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("catalog");
        QTest::newRow("Chinese release") << QStringLiteral("cn") << chinese << QStringLiteral("qt_zh_CN");
        QTest::newRow("English release") << QStringLiteral("EN") << chinese << QString();
        QTest::newRow("English chosen") << QStringLiteral("cn") << QStringLiteral("english") << QString();
    }

    void qtCatalog()
    {
        QFETCH(QString, release);
        QFETCH(QString, resolved);
        QFETCH(QString, catalog);
        QCOMPARE(qtCatalogName(release, resolved), catalog);
    }

    void configuredLanguageMigration_data()
    {
        QTest::addColumn<QByteArray>("uiSettings");
        QTest::addColumn<QString>("configured");
        QTest::newRow("interface settings win and stay untouched")
            << QByteArray("; mine\nLanguage=Deutsch\n") << QStringLiteral("Deutsch");
        QTest::newRow("taken over from the settings file") << QByteArray() << QStringLiteral("zh_CN");
    }

    void configuredLanguageMigration()
    {
        QFETCH(QByteArray, uiSettings);
        QFETCH(QString, configured);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        const QString ui = dir.filePath(QStringLiteral("ui-settings.ini"));
        QVERIFY(RuntimeTest::writeFile(settings, "[General]\nLanguage=zh_CN\n"));
        if (!uiSettings.isEmpty())
            QVERIFY(RuntimeTest::writeFile(ui, uiSettings));
        QCoreApplication::instance()->setProperty("vnaSettingsPath", settings);
        QCoreApplication::instance()->setProperty("vnaUiSettingsPath", ui);
        const QString actual = configuredInterfaceLanguage();
        QCoreApplication::instance()->setProperty("vnaSettingsPath", QVariant());
        QCoreApplication::instance()->setProperty("vnaUiSettingsPath", QVariant());
        QCOMPARE(actual, configured);
        const QByteArray uiAfter = RuntimeTest::readFile(ui);
        QCOMPARE(uiAfter, uiSettings.isEmpty() ? QByteArray("Language=zh_CN\n") : uiSettings);

        RuntimeTest::MessageCapture capture;
        applyInterfaceLanguage(QCoreApplication::instance(), actual, normalizeLanguageName(actual));
        QCOMPARE(Utils::Translator::instance()->currentLanguage(), normalizeLanguageName(actual));
        QVERIFY(capture.contains(QStringLiteral("[Language] configured=")));
    }

    // The installation ships Qt's own Chinese catalog, and a Chinese interface loads it: Qt's
    // file dialogs then speak Chinese too.
    void qtCatalogShippedAndLoaded()
    {
        QCoreApplication *app = QCoreApplication::instance();
        const QList<QTranslator *> before = app->findChildren<QTranslator *>();
        const QString previousLanguage = Utils::Translator::instance()->currentLanguage();
        app->setProperty("vnaApplicationDirPath",
                         qEnvironmentVariable("LUMETRA_INSTALL_TREE") + QStringLiteral("/bin"));
        const QString chinese = QString::fromUtf8("中文(全)");
        const bool installed = applyInterfaceLanguage(app, chinese, chinese);
        app->setProperty("vnaApplicationDirPath", QVariant());
        const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
        const QString fileName = QCoreApplication::translate("QFileDialog", "File &name:");
        for (QTranslator *translator : app->findChildren<QTranslator *>())
            if (!before.contains(translator)) {
                QCoreApplication::removeTranslator(translator);
                delete translator;
            }
        Utils::Translator::instance()->setCurrentLanguage(previousLanguage);
        QVERIFY(installed);
        QVERIFY2(lookIn != QLatin1String("Look in:"), qPrintable(lookIn));
        QVERIFY2(fileName != QLatin1String("File &name:"), qPrintable(fileName));
    }
};

static const bool startupNamesTestRegistered = registerRuntimeTest<StartupNamesTest>();

#include "tst_startupnames.moc"
