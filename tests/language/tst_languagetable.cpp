/*
 * Loads language tables from xlsx workbooks and checks the texts that come out, through Qt's
 * translate call as well as the Translator instance. One test reads the installed workbook and
 * switches between languages; the other writes a minimal workbook of its own. The loaded table and
 * the current language outlive a single call, so the order of loading, selecting and translating
 * matters.
 */
#include "utils/stylehelper.h"
#include "utils/translator.h"

#include <KZip>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

class TestLanguageTable : public QObject
{
    Q_OBJECT
private slots:
    void installedTableTranslatesKeys()
    {
        // The tree comes from the environment; if LUMETRA_INSTALL_TREE is unset the path starts at
        // the root folder and the load check fails.
        const QString table = qEnvironmentVariable("LUMETRA_INSTALL_TREE") + "/configuration/Language.xlsx";
        QVERIFY(Utils::StyleHelper::loadLanguage(table));
        Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
        QCOMPARE(QCoreApplication::translate("RectangularBottomWidget", "Start(GraphLabel)"), QStringLiteral("Start"));
        // A text without an entry comes back unchanged.
        QCOMPARE(QCoreApplication::translate("Any", "a text the table lacks"), QStringLiteral("a text the table lacks"));
        Utils::StyleHelper::setCurrentLanguage(QString::fromUtf8("中文(全)"));
        QCOMPARE(QCoreApplication::translate("RectangularBottomWidget", "Stop(GraphLabel)"), QString::fromUtf8("终止"));
        // For a language the table does not have, the key itself is returned, not the text of the
        // language selected before.
        Utils::StyleHelper::setCurrentLanguage(QStringLiteral("Klingon"));
        QCOMPARE(QCoreApplication::translate("RectangularBottomWidget", "Stop(GraphLabel)"),
                 QStringLiteral("Stop(GraphLabel)"));
    }

    // Workbooks saved by spreadsheet programs keep their texts in the shared-string part.
    void sharedStringsAndBadFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("shared.xlsx");
        {
            // The inner block ends the KZip object before the loader opens the same file.
            KZip zip(path);
            QVERIFY(zip.open(QIODevice::WriteOnly));
            zip.writeFile("xl/sharedStrings.xml",
                          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                          "<si><t>Key</t></si><si><t>English</t></si><si><t>F_Sweep</t></si>"
                          "<si><r><t>Sw</t></r><r><t>eep</t></r></si></sst>");
            // Cells of type "s" hold indices into the shared strings, counted from 0. Row 2
            // therefore reads entry 2, "F_Sweep", and entry 3, whose two formatted runs "Sw" and
            // "eep" must be joined to "Sweep".
            zip.writeFile("xl/worksheets/sheet1.xml",
                          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                          "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                          "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\" t=\"s\"><v>3</v></c></row>"
                          "</sheetData></worksheet>");
            QVERIFY(zip.close());
        }
        QVERIFY(Utils::StyleHelper::loadLanguage(path));
        Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
        QCOMPARE(Utils::Translator::instance()->translate("F_Sweep"), QStringLiteral("Sweep"));

        // A file that is no workbook keeps the table that was loaded.
        const QString bad = dir.filePath("bad.xlsx");
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a zip");
        file.close();
        // Must be registered before the call that warns. Qt Test also fails the test if the
        // expected message never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[Language\\] language table not loaded"));
        QVERIFY(!Utils::StyleHelper::loadLanguage(bad));
        QCOMPARE(Utils::Translator::instance()->translate("F_Sweep"), QStringLiteral("Sweep"));
    }
};

QTEST_GUILESS_MAIN(TestLanguageTable)
#include "tst_languagetable.moc"
