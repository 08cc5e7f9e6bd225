/*
 * Runs the four test objects one after another in a single process and reports their summed
 * failures as exit code 0 or 1.
 */
#include "filestests.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (auto make : {makeLimitTableTest, makeProjectArchiveTest, makeDataExportTest, makeReportFileTest}) {
        std::unique_ptr<QObject> test(make());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
