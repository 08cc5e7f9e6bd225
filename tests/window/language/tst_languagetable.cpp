/*
 * Loads an .xlsx language table through Utils::StyleHelper and checks which text comes back for a
 * key, through QCoreApplication::translate() and through Utils::Translator. Two tests read the
 * installed workbook below the folder named by LUMETRA_INSTALL_TREE; the third writes its own
 * small files into a temporary folder. The loaded table and the current language belong to the
 * whole process, so each test loads a table and sets the language before it compares.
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
    // Covers three outcomes of a lookup: a key with a row gives the text of the current language,
    // a text without a row comes back as it is, and an unknown language gives the key itself.
    void installedTableTranslatesKeys()
    {
        // An unset variable reads as an empty string, so the path would start at the root of the
        // file system and the load below is what reports it.
        const QString table = qEnvironmentVariable("LUMETRA_INSTALL_TREE") + "/configuration/Language.xlsx";
        QVERIFY(Utils::StyleHelper::loadLanguage(table));
        Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
        // The part in brackets belongs to the key alone: "Start(GraphLabel)" has to reach the user
        // as "Start".
        QCOMPARE(QCoreApplication::translate("RectangularBottomWidget", "Start(GraphLabel)"),
                 QStringLiteral("Start"));
        // A missing row is no error. The source text itself is the fallback, so a caption stays
        // readable while its row is still to be written.
        QCOMPARE(QCoreApplication::translate("Any", "a text the table lacks"),
                 QStringLiteral("a text the table lacks"));
        Utils::StyleHelper::setCurrentLanguage(QString::fromUtf8("中文(全)"));
        QCOMPARE(QCoreApplication::translate("RectangularBottomWidget", "Stop(GraphLabel)"),
                 QString::fromUtf8("终止"));
        // With a name that is no language of the table the raw key is expected, bracket part
        // included: neither the English text nor the Chinese one set just before may linger.
        Utils::StyleHelper::setCurrentLanguage(QStringLiteral("Klingon"));
        QCOMPARE(QCoreApplication::translate("RectangularBottomWidget", "Stop(GraphLabel)"),
                 QStringLiteral("Stop(GraphLabel)"));
    }

    // The reports' own labels and the runs' errors read in the interface's language.
    void reportAndRunTexts_data()
    {
        // There is no column for the English text, because reportAndRunTexts() expects English to
        // equal the key. A key whose English text differs, such as "Start(GraphLabel)", cannot be
        // a row here.
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("inspection report title")
            << "Rq14InspectionReportWriter"
            << "RQ-14 Inspection Report" << QString::fromUtf8("RQ-14检验报告");
        QTest::newRow("inspection report label") << "Rq14InspectionReportWriter"
                                                 << "Mode" << QString::fromUtf8("模式");
        // The %1 has to survive translation, as the caller fills it in afterwards; the expected
        // text therefore carries it too.
        QTest::newRow("inspection report writer error")
            << "Rq14InspectionReportWriter"
            << "Unable to create report file: %1" << QString::fromUtf8("无法创建报告文件：%1");
        QTest::newRow("inspection run error")
            << "Rq14InspectionController"
            << "Inspection was cancelled" << QString::fromUtf8("检验已取消");
        QTest::newRow("inspection start check")
            << "Rq14Inspection"
            << "FactoryCal device identity does not match the current device"
            << QString::fromUtf8("FactoryCal设备标识与当前设备不一致");
        // Chinese sets no spaces around the two places, so the row also shows that placeholders
        // may move closer together as long as both remain.
        QTest::newRow("inspection instruction")
            << "Rq14InspectionController"
            << "%1 %2 Then confirm." << QString::fromUtf8("%1%2然后确认。");
        QTest::newRow("Z38 report title")
            << "Z38TestReport"
            << "Z38 Test Inspection Report" << QString::fromUtf8("Z38测试检验报告");
        QTest::newRow("Z38 report label") << "Z38TestReport"
                                          << "Device Serial" << QString::fromUtf8("设备序列号");
        QTest::newRow("Z38 run error")
            << "Z38TestController"
            << "Mirel5 electronic calibration timed out" << QString::fromUtf8("Mirel5电子校准超时");
        QTest::newRow("FactoryCal run error")
            << "FactoryCalibrationPanel"
            << "Connection changed; re-enter FactoryCal and start again."
            << QString::fromUtf8("连接已改变；请重新进入 FactoryCal 并重新开始。");
        // A fragment is looked up exactly as written, with its leading full stop and space;
        // trimming the key would miss the row.
        QTest::newRow("FactoryCal write fragment") << "FactoryCalibrationPanel"
                                                   << ". Local default calibration update failed: %1"
                                                   << QString::fromUtf8("。本地默认校准更新失败：%1");
        QTest::newRow("inspection frame check") << "Rq14Inspection"
                                                << "IFBW does not match the inspection parameters"
                                                << QString::fromUtf8("中频带宽与检验参数不一致");
        QTest::newRow("update package refusal")
            << "UpdatePackageLoader"
            << "The update package file %1 is damaged." << QString::fromUtf8("更新包文件 %1 已损坏。");
        QTest::newRow("update staging error")
            << "FirmwareUpdateDialog"
            << "Unable to create package staging directory." << QString::fromUtf8("无法创建更新包暂存目录。");
        QTest::newRow("update download error")
            << "OnlinePackageDownloader"
            << "The update server sent no response." << QString::fromUtf8("更新服务器没有响应。");
        QTest::newRow("FactoryCal resume fragment") << "FactoryCalibrationPanel"
                                                    << "Unable to resume acquisition after Flash write"
                                                    << QString::fromUtf8("写入Flash后无法恢复采集");
        QTest::newRow("frame wait reason")
            << "Z38PcbaTestController"
            << "no complete VTF1 trace frame is available" << QString::fromUtf8("没有可用的完整VTF1迹线帧");
        QTest::newRow("shared step error")
            << "Z38TestController"
            << "The current Tessorad does not support authoritative VTF1 complete frames"
            << QString::fromUtf8("当前Tessorad不支持权威的VTF1完整帧");
    }

    void reportAndRunTexts()
    {
        QFETCH(QString, context);
        QFETCH(QString, key);
        QFETCH(QString, chinese);
        const QString table = qEnvironmentVariable("LUMETRA_INSTALL_TREE") + "/configuration/Language.xlsx";
        QVERIFY(Utils::StyleHelper::loadLanguage(table));
        // translate() takes char pointers. The two arrays are named variables so that the pointers
        // stay valid for both comparisons.
        const QByteArray c = context.toUtf8();
        const QByteArray k = key.toUtf8();
        Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
        QCOMPARE(QCoreApplication::translate(c.constData(), k.constData()), key);
        Utils::StyleHelper::setCurrentLanguage(QString::fromUtf8("中文(全)"));
        QCOMPARE(QCoreApplication::translate(c.constData(), k.constData()), chinese);
        // Leaves the process in English for whatever runs next. A failed comparison returns before
        // this line, but each row sets its language itself before comparing.
        Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
    }

    // Workbooks saved by spreadsheet programs keep their texts in the shared-string part.
    void sharedStringsAndBadFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("shared.xlsx");
        {
            // The archive has a block of its own, so it is closed and destroyed before
            // loadLanguage() opens the same path.
            KZip zip(path);
            QVERIFY(zip.open(QIODevice::WriteOnly));
            // Four shared strings, counted from 0. The last one is split into two formatted runs,
            // "Sw" and "eep", which the loader has to join into "Sweep".
            zip.writeFile("xl/sharedStrings.xml",
                          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                          "<si><t>Key</t></si><si><t>English</t></si><si><t>F_Sweep</t></si>"
                          "<si><r><t>Sw</t></r><r><t>eep</t></r></si></sst>");
            // A cell of type "s" holds an index into the shared strings, not a text: A2 holds 2,
            // the key F_Sweep, and B2 holds 3, its English text. Row 1 names the columns. These
            // two parts are enough for the loader; the archive has no workbook part.
            zip.writeFile(
                "xl/worksheets/sheet1.xml",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\" t=\"s\"><v>3</v></c></row>"
                "</sheetData></worksheet>");
            // Closing writes the directory at the end of the zip, without which the file could not
            // be read back.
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
        // Has to be announced before the call that logs it. It also makes the warning compulsory:
        // the test fails when no such message arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[Language\\] language table not loaded"));
        QVERIFY(!Utils::StyleHelper::loadLanguage(bad));
        QCOMPARE(Utils::Translator::instance()->translate("F_Sweep"), QStringLiteral("Sweep"));
    }
};

// No widget is created here, so an application object without a GUI is enough and the test needs
// no display.
QTEST_GUILESS_MAIN(TestLanguageTable)
#include "tst_languagetable.moc"
