/*
 * Runs two display test suites in one process, after publishing a settings file in a temporary
 * folder that lasts until main returns.
 */
#include "displaytestsupport.h"
#include "testpaths.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

int runPlotContextsTest(int argc, char **argv);
int runRectangularDisplayTest(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestPaths::useInstalledConfiguration();
    QTemporaryDir dir;
    // Exit code 2 marks a failed setup, 1 failing tests.
    if (!dir.isValid() || !DisplayTest::prepareSettings(dir.path()))
        return 2;
    int failures = 0;
    failures += runPlotContextsTest(argc, argv);
    failures += runRectangularDisplayTest(argc, argv);
    return failures == 0 ? 0 : 1;
}
