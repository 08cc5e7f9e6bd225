/*
 * Lets each thermal test file add its class to a shared list that one main function runs, and
 * declares the helpers that write device profiles.
 */
#ifndef LUMETRA_TESTS_THERMALTESTSUPPORT_H
#define LUMETRA_TESTS_THERMALTESTSUPPORT_H

#include <QMap>
#include <QObject>
#include <QString>
#include <QTest>
#include <functional>
#include <vector>

using ThermalTestRunner = std::function<int(int, char **)>;
std::vector<ThermalTestRunner> &thermalTestRunners();

// Returns a value so that it can initialise a static variable, which registers the class before
// main starts. The test object is created only when its runner is called.
template <typename T> bool registerThermalTest()
{
    thermalTestRunners().push_back([](int argc, char **argv) {
        T test;
        return QTest::qExec(&test, argc, argv);
    });
    return true;
}

namespace ThermalTest {
// A device profile that passes the guard's validation; changes replace single keys.
QMap<QString, QString> profileFields(const QString &serial);
bool writeProfile(const QString &path, const QMap<QString, QString> &fields);
} // namespace ThermalTest

#endif
