/*
 * Sums the failures of the registered runtime tests into exit code 0 or 1, unless helper mode
 * claims the process first by returning 0 or more.
 */
#include "runtime/lumetraresources.h"
#include "runtime/terminationsignals.h"
#include "runtimetesthelpers.h"

#include <QtTest>

int main(int argc, char **argv)
{
    RuntimeTest::holderSignalSetup() = [] { new TerminationSignalWatcher(QCoreApplication::instance()); };
    const int helperResult = RuntimeTest::runHelperMode(argc, argv);
    if (helperResult >= 0)
        return helperResult;

    QCoreApplication app(argc, argv);
    initLumetraResources();
    int failures = 0;
    for (const RuntimeTestRunner &run : runtimeTestRunners())
        failures += run(argc, argv);
    return failures == 0 ? 0 : 1;
}
