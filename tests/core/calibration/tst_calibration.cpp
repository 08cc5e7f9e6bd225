/*
 * Runs the registered test classes one after another and returns 1 if any failed.
 */
#include "calibrationtestdata.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const CalTest::TestRunner &run : CalTest::runners())
        failures += run(argc, argv);
    return failures == 0 ? 0 : 1;
}
