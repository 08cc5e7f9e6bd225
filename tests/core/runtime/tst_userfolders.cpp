/*
 * Checks how the shared base and the reports folder are picked, first by calling the choosers with
 * invented paths and a fake write check, then by asking the real lookups for folders under a
 * temporary installation. The installation root and write check overrides outlast a single call,
 * so each test that sets them resets both through a scope guard. Qt's standard paths are switched
 * to test mode before the tests run.
 */
#include "runtime/userfolders.h"

#include <QDir>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Presets, exports and screenshots share one base: the installation where it can be written,
// else the user's data folder.
class UserFoldersTest : public QObject
{
    Q_OBJECT

private slots:
    void baseFollowsWhatCanBeWritten_data()
    {
        QTest::addColumn<QStringList>("writable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("installation writable") << QStringList({"data", "images"}) << "/opt/lumetra";
        QTest::newRow("system installation") << QStringList() << "/home/u/.local/share/Lumetra";
        // Half writable would split presets and screenshots over two places: both go to the user.
        QTest::newRow("only data writable") << QStringList({"data"}) << "/home/u/.local/share/Lumetra";
        QTest::newRow("only images writable") << QStringList({"images"}) << "/home/u/.local/share/Lumetra";
    }

    // Runs once per data row and touches no disk, because the lambda answers for the file system
    // from the row's list of writable folder names.
    void baseFollowsWhatCanBeWritten()
    {
        QFETCH(QStringList, writable);
        QFETCH(QString, expected);
        QSet<QString> asked;
        const QString base = UserFolders::chooseBase(
            QStringLiteral("/opt/lumetra/bin/.."), QStringLiteral("/home/u/.local/share/Lumetra"),
            [&](const QString &folder) {
                // The root is passed in as "/opt/lumetra/bin/..", so paths are cleaned before they
                // are stored; "/opt/lumetra/bin/../data" becomes "/opt/lumetra/data".
                asked.insert(QDir::cleanPath(folder));
                // Only the last path component decides, so a row can say "data" without repeating
                // the root.
                return writable.contains(QFileInfo(folder).fileName());
            });
        QCOMPARE(base, QDir::cleanPath(expected));
        // Only the question about data is required, so the chooser may skip images once data is
        // refused.
        QVERIFY(asked.contains(QStringLiteral("/opt/lumetra/data")));
    }

    void foldersUnderTheChosenBase()
    {
        QTemporaryDir install;
        QVERIFY(install.isValid());
        UserFolders::setInstallationRootOverride(install.path());
        // QCOMPARE and QVERIFY return from the function on failure, so the reset has to hang on
        // scope exit or later tests would inherit the overrides.
        auto restore = qScopeGuard([] {
            UserFolders::setInstallationRootOverride(QString());
            UserFolders::setWriteCheckOverride({});
        });
        QCOMPARE(UserFolders::folder(UserFolders::Kind::Data), QDir(install.path()).filePath("data"));
        QCOMPARE(UserFolders::folder(UserFolders::Kind::Images), QDir(install.path()).filePath("images"));
        // The temporary folder starts empty, so asking for the images folder must also have
        // created it.
        QVERIFY(QFileInfo(QDir(install.path()).filePath("images")).isDir());
        // No probe file is left behind.
        QCOMPARE(QDir(QDir(install.path()).filePath("data")).entryList(QDir::Files | QDir::Hidden).size(), 0);

        // The same installation now counts as read-only, and both kinds must move to the user's
        // root, which also shows that the earlier answer is not kept.
        UserFolders::setWriteCheckOverride([](const QString &) { return false; });
        QCOMPARE(UserFolders::folder(UserFolders::Kind::Data),
                 QDir(UserFolders::userDataRoot()).filePath("data"));
        QCOMPARE(UserFolders::folder(UserFolders::Kind::Images),
                 QDir(UserFolders::userDataRoot()).filePath("images"));
    }

    // Test reports go where an operator finds them: beside the installation's data, else into the
    // user's documents.
    void reportsWhereAnOperatorFindsThem_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("installation writable") << true << "/opt/lumetra/reports";
        QTest::newRow("system installation") << false << "/home/u/Documents/Lumetra Reports";
    }

    void reportsWhereAnOperatorFindsThem()
    {
        QFETCH(bool, writable);
        QFETCH(QString, expected);
        QStringList asked;
        const QString folder =
            UserFolders::chooseReportsFolder(QStringLiteral("/opt/lumetra/bin/.."),
                                             QStringLiteral("/home/u/Documents"), [&](const QString &f) {
                                                 asked << QDir::cleanPath(f);
                                                 return writable;
                                             });
        QCOMPARE(folder, expected);
        // Comparing the whole list proves that exactly one folder is checked: the documents
        // fallback is taken without a write check.
        QCOMPARE(asked, QStringList{QStringLiteral("/opt/lumetra/reports")});

        QTemporaryDir install;
        UserFolders::setInstallationRootOverride(install.path());
        UserFolders::setWriteCheckOverride([writable](const QString &) { return writable; });
        // Declared after the temporary folder, so the overrides are cleared before that folder is
        // deleted.
        auto restore = qScopeGuard([] {
            UserFolders::setInstallationRootOverride(QString());
            UserFolders::setWriteCheckOverride({});
        });
        const QString chosen = UserFolders::reportsFolder();
        QCOMPARE(chosen, writable ? QDir(install.path()).filePath("reports")
                                  : QDir(UserFolders::documentsRoot()).filePath("Lumetra Reports"));
        // Holds for both rows: the fallback under the documents root must exist after the call
        // too.
        QVERIFY(QFileInfo(chosen).isDir());
        QVERIFY(!chosen.contains(QLatin1String("session")));
    }

    // A path occupied by a plain file is refused, while a missing folder in a writable parent is
    // accepted.
    void aFileInTheWayIsNoFolder()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("data"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!UserFolders::canWriteFolder(dir.filePath("data")));
        QVERIFY(UserFolders::canWriteFolder(dir.filePath("images")));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Must come before qExec, so that data locations taken from QStandardPaths resolve to test
    // folders instead of the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    UserFoldersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_userfolders.moc"
