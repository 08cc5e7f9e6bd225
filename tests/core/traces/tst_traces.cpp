/*
 * Runs each registered test runner with the same arguments and turns the failures into the exit
 * code.
 */
#include "tracetestsupport.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const TraceTest::TestRunner &run : TraceTest::runners())
        failures += run(argc, argv);
    return failures == 0 ? 0 : 1;
}
