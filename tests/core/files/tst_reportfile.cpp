/*
 * Checks that writing a report is all or nothing: a write either puts exactly the new bytes at the
 * target or leaves every file as it was and names the step that failed. A case is laid out by
 * prepare, the printing is played by render, and snapshot records the folders before and after so
 * that the two can be compared. The same approach covers rendered PDFs and plain whole-file
 * writes, including one cut short by a process limit. The mapping from steps to texts and the JSON
 * handling of non-finite numbers are tested without any files.
 */
#include "files/atomicfile.h"
#include "files/reportfile.h"
#include "filestests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <limits>
#include <sys/resource.h>

namespace {

// What stands at the target path before the write; prepare turns each value into files on disk.
enum class Setup { MissingFolder, FolderIsFile, TargetIsFolder, TargetIsLink, Plain };
// What the pretended printer leaves in the temporary file. Only Pdf is output that may reach the
// target.
enum class Output { Pdf, Nothing, FileRemoved, Html, PdfLater };

// Old and new contents have the same length, 20 bytes, so only a comparison of the bytes tells
// them apart. Both begin with the PDF signature.
const QByteArray OldBytes = "%PDF-1.4 old report\n";
const QByteArray NewBytes = "%PDF-1.7 new report\n";
// Each step's own text, so a test sees which one a failure names.
FileWriteTexts texts()
{
    // Link has no text of its own among these: a refused link is reported with the text for open,
    // as the tables below expect.
    FileWriteTexts t;
    t.temporary = QStringLiteral("temporary");
    t.read = QStringLiteral("unreadable");
    t.notPdf = QStringLiteral("not a PDF");
    t.open = QStringLiteral("open");
    t.write = QStringLiteral("write");
    t.commit = QStringLiteral("commit");
    return t;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that is missing or cannot be opened distinct from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString &folder)
{
    // Hidden entries must be listed because the temporary files have names starting with a dot;
    // without that flag a leftover one would go unnoticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Lays out the folder for one case and gives the target path.
QString prepare(const QTemporaryDir &dir, Setup setup)
{
    // The reports folder is made for every case, also for those whose target lies elsewhere, so
    // snapshot finds the same two folders each time.
    const QString folder = dir.filePath(QStringLiteral("reports"));
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(QStringLiteral("report.pdf"));
    switch (setup) {
    case Setup::MissingFolder:
        return dir.filePath(QStringLiteral("missing/report.pdf"));
    case Setup::FolderIsFile:
        // A plain file takes the place of the folder, so the returned path runs through something
        // that cannot contain files.
        writeBytes(dir.filePath(QStringLiteral("plain")), OldBytes);
        return dir.filePath(QStringLiteral("plain/report.pdf"));
    case Setup::TargetIsFolder:
        QDir().mkpath(target);
        return target;
    case Setup::TargetIsLink:
        // The link's destination holds OldBytes and lies in the root folder, which snapshot also
        // covers, so a write that went through the link would show up there.
        writeBytes(dir.filePath(QStringLiteral("elsewhere.pdf")), OldBytes);
        QFile::link(dir.filePath(QStringLiteral("elsewhere.pdf")), target);
        return target;
    case Setup::Plain:
        writeBytes(target, OldBytes);
        return target;
    }
    // Every enumerator returns inside the switch; this line is reached only by a value outside the
    // enumeration.
    return target;
}

void render(Output output, const QString &path)
{
    switch (output) {
    case Output::Pdf:
        writeBytes(path, NewBytes);
        break;
    case Output::Nothing:
        // The temporary file already exists at this point, so doing nothing leaves it in place but
        // empty.
        break;
    case Output::FileRemoved:
        QFile::remove(path);
        break;
    case Output::Html:
        writeBytes(path, "<html><body>report</body></html>");
        break;
    case Output::PdfLater:
        // One space moves the signature from offset 0 to offset 1, so searching for it anywhere in
        // the output would wrongly accept this.
        writeBytes(path, " " + NewBytes);
        break;
    }
}

// What stood in the case's folders before a write that must change nothing.
QMap<QString, QByteArray> snapshot(const QTemporaryDir &dir)
{
    QMap<QString, QByteArray> files;
    const QString root = dir.path();
    for (const QString &folder : {root, QDir(root).filePath(QStringLiteral("reports"))})
        for (const QString &name : entries(folder)) {
            const QString path = QDir(folder).filePath(name);
            const QFileInfo info(path);
            // The link test has to come first, since isDir and readAll both follow links. A link
            // is recorded by its destination, so replacing it with a file of equal content still
            // counts as a change.
            files.insert(path, info.isSymLink() ? "link:" + info.symLinkTarget().toUtf8()
                               : info.isDir()   ? QByteArray("folder")
                                                : readAll(path));
        }
    return files;
}

} // namespace

// QTest keeps column values in QVariant, which needs these types registered. The macro specialises
// a Qt template, so it must stand outside the unnamed namespace and before the first addColumn
// that uses the type.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Output)
Q_DECLARE_METATYPE(FileWrite::Step)
Q_DECLARE_METATYPE(TargetLink)

class TestReportFile : public QObject
{
    Q_OBJECT
private slots:
    void failedPdfLeavesEverythingAsItWas_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Output>("output");
        QTest::addColumn<FileWrite::Step>("step");
        // The caller's text a failure comes to.
        QTest::addColumn<QString>("text");
        using S = FileWrite::Step;
        QTest::newRow("folder missing") << Setup::MissingFolder << Output::Pdf << S::Temporary << "temporary";
        QTest::newRow("folder is a file")
            << Setup::FolderIsFile << Output::Pdf << S::Temporary << "temporary";
        // An empty file can be read, so this fails as not being a PDF; the next row, where the
        // file is gone, fails at reading.
        QTest::newRow("render writes nothing") << Setup::Plain << Output::Nothing << S::NotPdf << "not a PDF";
        QTest::newRow("render leaves no file")
            << Setup::Plain << Output::FileRemoved << S::Read << "unreadable";
        QTest::newRow("output is not a PDF") << Setup::Plain << Output::Html << S::NotPdf << "not a PDF";
        QTest::newRow("signature not at the start")
            << Setup::Plain << Output::PdfLater << S::NotPdf << "not a PDF";
        QTest::newRow("target is a folder") << Setup::TargetIsFolder << Output::Pdf << S::Open << "open";
        // The step is Link but the text is the one for open. The link is met only after rendering,
        // which the count of renders in the test confirms.
        QTest::newRow("target is a refused link") << Setup::TargetIsLink << Output::Pdf << S::Link << "open";
    }
    // Whatever fails, the old target and every other file stay as they were and the temporary
    // file is gone.
    void failedPdfLeavesEverythingAsItWas()
    {
        QFETCH(Setup, setup);
        QFETCH(Output, output);
        QTemporaryDir dir;
        const QString target = prepare(dir, setup);
        // Taken after prepare and before the write, so it holds the old target and everything
        // around it.
        const QMap<QString, QByteArray> before = snapshot(dir);
        int renders = 0;
        const FileWrite written = writeRenderedPdf(
            target, QStringLiteral(".test_pdf_XXXXXX.tmp"),
            [&](const QString &temporaryPath) {
                ++renders;
                render(output, temporaryPath);
            },
            TargetLink::Refuse);
        QVERIFY(!written.ok());
        QTEST(written.failed, "step");
        QTEST(fileWriteFailureText(written, texts()), "text");
        // Without a temporary file there is nothing to print into, so the callback must not run.
        // In the other cases it runs exactly once, even where the target later turns out to be
        // unusable.
        QCOMPARE(renders, written.failed == FileWrite::Step::Temporary ? 0 : 1);
        QCOMPARE(snapshot(dir), before);
    }

    void pdfReplacesTargetWhole_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new target") << false;
        QTest::newRow("old target") << true;
    }
    // The printer writes into a temporary file beside the target; the target gets exactly what
    // was printed and nothing else is left in the folder.
    void pdfReplacesTargetWhole()
    {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        if (existing)
            QVERIFY(writeBytes(target, OldBytes));
        QString printedInto;
        const FileWrite written = writeRenderedPdf(target, QStringLiteral(".test_pdf_XXXXXX.tmp"),
                                                   [&](const QString &temporaryPath) {
                                                       printedInto = temporaryPath;
                                                       // A failing QVERIFY returns from the lambda only,
                                                       // not from the test. Rendering is then skipped and
                                                       // the checks after the call still run.
                                                       QVERIFY(QFile::exists(temporaryPath));
                                                       render(Output::Pdf, temporaryPath);
                                                   });
        QVERIFY(written.ok());
        QCOMPARE(fileWriteFailureText(written, texts()), QString());
        // Keeping the temporary file in the target's own folder keeps both on one file system,
        // where a rename can replace the target in one step.
        QCOMPARE(QFileInfo(printedInto).absolutePath(), QFileInfo(target).absolutePath());
        // Only the start of the name can be compared, because the XXXXXX part of the template is
        // filled in at run time.
        QVERIFY2(QFileInfo(printedInto).fileName().startsWith(QLatin1String(".test_pdf_")),
                 qPrintable(printedInto));
        QCOMPARE(readAll(target), NewBytes);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("report.pdf")});
    }

    void wholeFileWrite_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<TargetLink>("link");
        QTest::addColumn<FileWrite::Step>("step");
        using W = FileWrite::Step;
        QTest::newRow("folder missing") << Setup::MissingFolder << TargetLink::Follow << W::Open;
        QTest::newRow("target is a folder") << Setup::TargetIsFolder << TargetLink::Follow << W::Open;
        QTest::newRow("link refused") << Setup::TargetIsLink << TargetLink::Refuse << W::Link;
        QTest::newRow("old file replaced") << Setup::Plain << TargetLink::Refuse << W::Done;
        // Replace writes a temporary of its own and renames it over the name, link or file.
        QTest::newRow("link replaced, not followed") << Setup::TargetIsLink << TargetLink::Replace << W::Done;
        QTest::newRow("old file replaced in place") << Setup::Plain << TargetLink::Replace << W::Done;
        QTest::newRow("no folder to replace in") << Setup::MissingFolder << TargetLink::Replace << W::Open;
        QTest::newRow("folder in the way") << Setup::TargetIsFolder << TargetLink::Replace << W::Open;
    }
    // A failed write changes nothing; a good one leaves exactly the new bytes and no pending copy.
    void wholeFileWrite()
    {
        QFETCH(Setup, setup);
        QFETCH(TargetLink, link);
        QFETCH(FileWrite::Step, step);
        QTemporaryDir dir;
        const QString target = prepare(dir, setup);
        // The expectation starts as the present state, and on success just the target's record
        // changes. In the replaced link case it turns from "link:..." into NewBytes, while
        // elsewhere.pdf must keep OldBytes.
        QMap<QString, QByteArray> expected = snapshot(dir);
        if (step == FileWrite::Step::Done)
            expected.insert(target, NewBytes);
        const FileWrite write = saveWholeFile(target, NewBytes, link);
        QCOMPARE(write.failed, step);
        QCOMPARE(write.ok(), step == FileWrite::Step::Done);
        // A refused link gives no reason although it fails; the Open failures in the table must
        // give one.
        QCOMPARE(write.reason.isEmpty(), step == FileWrite::Step::Done || step == FileWrite::Step::Link);
        QCOMPARE(snapshot(dir), expected);
    }

    // A write the file system cuts short (here the file size limit) fails as a write and leaves
    // the old file and nothing else.
    void cutShortWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<TargetLink>("link");
        QTest::addColumn<FileWrite::Step>("step");
        QTest::newRow("link refused") << TargetLink::Refuse << FileWrite::Step::Write;
        QTest::newRow("link replaced") << TargetLink::Replace << FileWrite::Step::Write;
    }
    void cutShortWriteKeepsTheOldFile()
    {
        QFETCH(TargetLink, link);
        QTemporaryDir dir;
        const QString target = prepare(dir, Setup::Plain);
        const QMap<QString, QByteArray> before = snapshot(dir);
        struct rlimit previous = {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        struct rlimit limited = previous;
        // Only the soft limit is lowered, to 10 of the 20 bytes. The hard limit stays, so the
        // process may raise the soft one again afterwards.
        limited.rlim_cur = rlim_t(NewBytes.size() / 2);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write return an error that saveWholeFile can report.
        void (*previousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The limit applies to the whole process, so just this call runs under it. Limit and
        // handler are put back before the checks, since a failing check returns at once and would
        // leave them changed for later tests.
        const FileWrite write = saveWholeFile(target, NewBytes, link);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        QTEST(write.failed, "step");
        QVERIFY(!write.reason.isEmpty());
        QCOMPARE(snapshot(dir), before);
    }

    void failureTextNamesTheStep_data()
    {
        QTest::addColumn<FileWrite::Step>("step");
        QTest::addColumn<QString>("text");
        using S = FileWrite::Step;
        QTest::newRow("done") << S::Done << QString();
        QTest::newRow("temporary") << S::Temporary << "temporary";
        QTest::newRow("read") << S::Read << "unreadable";
        QTest::newRow("not a PDF") << S::NotPdf << "not a PDF";
        QTest::newRow("link") << S::Link << "open";
        QTest::newRow("open") << S::Open << "open";
        QTest::newRow("write") << S::Write << "write";
        QTest::newRow("commit") << S::Commit << "commit";
    }
    // Short writes and failed commits need a failing disk; the text each step names is checked here.
    void failureTextNamesTheStep()
    {
        QFETCH(FileWrite::Step, step);
        // The result is filled in by hand, so steps that are hard to provoke on a working disk are
        // covered too.
        FileWrite write;
        write.failed = step;
        QTEST(fileWriteFailureText(write, texts()), "text");
    }

    void numberOrNullKeepsOnlyFiniteValues_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("isNull");
        // Zero and negative numbers are real values and must not be taken for missing ones.
        QTest::newRow("zero") << 0.0 << false;
        QTest::newRow("negative") << -45.125 << false;
        QTest::newRow("largest") << std::numeric_limits<double>::max() << false;
        // JSON has no notation for NaN or the infinities, so they are to become null.
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << true;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << true;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << true;
    }
    void numberOrNullKeepsOnlyFiniteValues()
    {
        QFETCH(double, value);
        QFETCH(bool, isNull);
        const QJsonValue json = numberOrNull(value);
        QCOMPARE(json.isNull(), isNull);
        if (!isNull)
            QCOMPARE(json.toDouble(), value);
    }
};

// Hands out the test as a plain QObject, which keeps the class itself local to this .cpp file.
QObject *makeReportFileTest()
{
    return new TestReportFile;
}

#include "tst_reportfile.moc"
