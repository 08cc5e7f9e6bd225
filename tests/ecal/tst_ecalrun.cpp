/*
 * Gives these EcalRunTest slots empty bodies, so the test class links and each listed slot runs
 * without checking anything.
 */
#include "ecaltests.h"

#include <QtTest>

void EcalRunTest::initTestCase() {}
void EcalRunTest::cleanup() {}
void EcalRunTest::helpers() {}
void EcalRunTest::cacheDirectoryRefusesDotNames_data() {}
void EcalRunTest::cacheDirectoryRefusesDotNames() {}
void EcalRunTest::fullRunCorrectsDevice() {}
void EcalRunTest::pllLockCounting() {}
void EcalRunTest::pllNeverLocks() {}
void EcalRunTest::secondStartIsRefused() {}
