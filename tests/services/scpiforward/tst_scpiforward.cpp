/*
 * Calls the registered test runners in turn and exits with 1 when their results add up to anything
 * but zero.
 */
#include "scpiforwardtests.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const ScpiForwardTestRunner &run : scpiForwardTestRunners())
        failures += run(argc, argv);
    return failures == 0 ? 0 : 1;
}
