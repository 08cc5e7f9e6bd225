/*
 * Declares three QObject test classes whose private slots Qt Test calls in the order of
 * declaration. A slot ending in _data fills the table for the slot of the same name, which then
 * runs once per row. The classes share no members, so a main function can run each as a separate
 * test object.
 */
#ifndef LUMETRA_TESTS_ECALTESTS_H
#define LUMETRA_TESTS_ECALTESTS_H

#include <QObject>

// The electronic calibration area: driver against the simulated unit, setup documents and
// presence, and whole runs against the simulated server with the unit cabled to it.
class EcalUnitTest : public QObject
{
    Q_OBJECT
private slots:
    // init and cleanup run around each test function, and around each row of a data-driven one.
    void init();
    void cleanup();
    void identityWithoutFirmwareField();
    void portStateReadBackMismatch();
    void refusalIsReported();
    void coefficientReadModeFollowsFirmware_data();
    void coefficientReadModeFollowsFirmware();
    void endlessStreamEndsAtCap();
    void secondOwnerIsToldTheUnitIsBusy();
    void waitingOwnerGetsTheUnitOnItsThread();
    void unitHeldByAnotherProgramIsBusy();
    void announcedPointCountIsCapped();
    void babblingUnitIsCut();
    void stopFlagEndsStream();
    void unstableTemperature();
    void detectionPicksCandidates();
    void pointLines_data();
    void pointLines();
    void firmwareVersions_data();
    void firmwareVersions();
};

class EcalSetupTest : public QObject
{
    Q_OBJECT
private slots:
    void onePortDocument();
    void twoPortReversedThrough();
    void missingCoefficient();
    void presenceBySysfsIds();
};

class EcalRunTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the first test, while cleanup runs after each, so what is set up here
    // serves the whole class.
    void initTestCase();
    void cleanup();
    void helpers();
    void cacheDirectoryRefusesDotNames_data();
    void cacheDirectoryRefusesDotNames();
    void fullRunCorrectsDevice();
    void pllLockCounting();
    void pllNeverLocks();
    void secondStartIsRefused();
    void exclusiveCacheFilesAreReplaced();
    void failedRunPutsTheUserSetupBack_data();
    void failedRunPutsTheUserSetupBack();
    void cancelledIsolationReloadsTheSolt();
    void fewerTracesComeBack_data();
    void fewerTracesComeBack();
    void sessionPreparation();
    void configuredUnitFollowsItsSetting();
};

#endif
