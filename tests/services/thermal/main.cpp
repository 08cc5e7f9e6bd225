/*
 * Runs the registered thermal test classes in turn and exits with 1 if any fail.
 */
#include "thermaltestsupport.h"

#include <QtTest>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const ThermalTestRunner &run : thermalTestRunners())
        failures += run(argc, argv);
    return failures == 0 ? 0 : 1;
}
