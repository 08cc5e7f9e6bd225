#ifndef LUMETRA_TESTS_SCPIFORWARDTESTS_H
#define LUMETRA_TESTS_SCPIFORWARDTESTS_H

#include <QtTest>
#include <functional>
#include <vector>

// Each test class of this executable registers itself; main runs them all.
using ScpiForwardTestRunner = std::function<int(int, char **)>;

inline std::vector<ScpiForwardTestRunner> &scpiForwardTestRunners()
{
    static std::vector<ScpiForwardTestRunner> runners;
    return runners;
}

template <typename T> bool registerScpiForwardTest()
{
    scpiForwardTestRunners().push_back([](int argc, char **argv) {
        T test;
        return QTest::qExec(&test, argc, argv);
    });
    return true;
}

#endif
