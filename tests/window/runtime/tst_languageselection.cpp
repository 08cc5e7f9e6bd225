// How the interface language is chosen: the configured name read as a column of the language table,
// Qt's own catalog beside it, and the setting taken over from the older settings file.
#include "runtime/languageselection.h"
#include "runtime/lumetraresources.h"
#include "runtimetesthelpers.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <utils/translator.h>

namespace {

// The escapes are the UTF-8 bytes of 中文(全), so the expected column name does not depend on how the
// compiler reads the source file.
const QString chinese = QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87(\xe5\x85\xa8)");

} // namespace

// Qt Test runs the private slots in declaration order and calls a slot once per row of its
// matching _data slot. The first two tests compare plain return values; the later two also touch
// process-wide state: properties on the application object, its translators and the current
// language of Utils::Translator.
class LanguageSelectionTest : public QObject
{
    Q_OBJECT

private slots:
    void languageName_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("column");
        QTest::newRow("ZH_cn") << QStringLiteral("ZH_cn") << chinese;
        QTest::newRow("chinese with blanks") << QStringLiteral("  chinese ") << chinese;
        QTest::newRow("zh-CN") << QStringLiteral("zh-CN") << chinese;
        // The doubled backslashes make this 24 characters of literal text, which must be decoded
        // to six bytes and then to two characters before the name can match.
        QTest::newRow("hex escapes") << QStringLiteral("\\xe4\\xb8\\xad\\xe6\\x96\\x87") << chinese;
        // Each of the six UTF-8 bytes becomes one Latin-1 character, giving a six-character
        // garbled name that must still resolve.
        QTest::newRow("UTF-8 read as Latin-1")
            << QString::fromLatin1(QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87").toUtf8()) << chinese;
        // A name that is already a column must come back unchanged, so normalizing twice is
        // harmless.
        QTest::newRow("the column itself") << chinese << chinese;
        QTest::newRow("EN") << QStringLiteral("EN") << QStringLiteral("English");
        QTest::newRow("en_us") << QStringLiteral("en_us") << QStringLiteral("English");
        QTest::newRow("empty") << QString() << QStringLiteral("English");
        QTest::newRow("other name kept") << QStringLiteral("Deutsch") << QStringLiteral("Deutsch");
        // One hex digit after \x is not a complete escape, so the text must pass through
        // undecoded.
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
        // A catalog is expected only when the release and the resolved language are both Chinese;
        // each of the next two rows changes one of them and expects an empty name.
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
        // An empty array means that no interface settings file is written, so the value has to
        // come from settings.ini.
        QTest::newRow("taken over from the settings file") << QByteArray() << QStringLiteral("zh_CN");
    }

    void configuredLanguageMigration()
    {
        QFETCH(QByteArray, uiSettings);
        QFETCH(QString, configured);
        // A fresh directory per row keeps a file created by one row from being seen by the next.
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        const QString ui = dir.filePath(QStringLiteral("ui-settings.ini"));
        QVERIFY(RuntimeTest::writeFile(settings, "[General]\nLanguage=zh_CN\n"));
        if (!uiSettings.isEmpty())
            QVERIFY(RuntimeTest::writeFile(ui, uiSettings));
        QCoreApplication::instance()->setProperty("vnaSettingsPath", settings);
        QCoreApplication::instance()->setProperty("vnaUiSettingsPath", ui);
        const QString actual = configuredInterfaceLanguage();
        // Both properties are cleared before the first comparison, because a failing QCOMPARE
        // returns from the slot at once. Setting an invalid QVariant removes a dynamic property.
        QCoreApplication::instance()->setProperty("vnaSettingsPath", QVariant());
        QCoreApplication::instance()->setProperty("vnaUiSettingsPath", QVariant());
        QCOMPARE(actual, configured);
        const QByteArray uiAfter = RuntimeTest::readFile(ui);
        // An existing file must stay byte for byte the same, including its "; mine" line.
        // Otherwise the takeover must have created one holding just the key, without the [General]
        // header.
        QCOMPARE(uiAfter, uiSettings.isEmpty() ? QByteArray("Language=zh_CN\n") : uiSettings);

        // The capture has to exist before the language is applied, or the log line checked below
        // would be missed.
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
        // Translators already attached to the application are recorded so that the cleanup removes
        // just the ones this test adds.
        const QList<QTranslator *> before = app->findChildren<QTranslator *>();
        const QString previousLanguage = Utils::Translator::instance()->currentLanguage();
        // LUMETRA_INSTALL_TREE must name the root of an installed tree; if it is unset, the path
        // becomes plain "/bin".
        app->setProperty("vnaApplicationDirPath",
                         qEnvironmentVariable("LUMETRA_INSTALL_TREE") + QStringLiteral("/bin"));
        const QString chinese = QString::fromUtf8("中文(全)");
        const bool installed = applyInterfaceLanguage(app, chinese, chinese);
        app->setProperty("vnaApplicationDirPath", QVariant());
        // The lookups must run while the new translators are installed. translate() returns the
        // source text when it finds no translation, which is why the final checks compare against
        // the English strings.
        const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
        const QString fileName = QCoreApplication::translate("QFileDialog", "File &name:");
        // findChildren returns a separate list, so deleting translators inside the loop does not
        // disturb the iteration.
        for (QTranslator *translator : app->findChildren<QTranslator *>())
            if (!before.contains(translator)) {
                QCoreApplication::removeTranslator(translator);
                delete translator;
            }
        Utils::Translator::instance()->setCurrentLanguage(previousLanguage);
        // Checks come last so that a failure cannot skip the cleanup above.
        QVERIFY(installed);
        QVERIFY2(lookIn != QLatin1String("Look in:"), qPrintable(lookIn));
        QVERIFY2(fileName != QLatin1String("File &name:"), qPrintable(fileName));
    }
};

int main(int argc, char **argv)
{
    // The tests reach this object through QCoreApplication::instance(), so it must outlive the
    // run. No widgets are needed, since "QFileDialog" is used only as a translation context.
    QCoreApplication app(argc, argv);
    initLumetraResources();
    LanguageSelectionTest test;
    // The return value is zero when all tests pass and becomes the exit code of the process.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_languageselection.moc"
