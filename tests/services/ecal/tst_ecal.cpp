/*
 * Runs the three test objects in turn under one QCoreApplication and ORs their results, so a
 * failure in one cannot be hidden by a later success.
 */
#include "ecaltests.h"

#include <QCoreApplication>
#include <QtTest>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        EcalUnitTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        EcalSetupTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        EcalRunTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}
