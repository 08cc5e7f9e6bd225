/*
 * Factories for the test objects that one shared main runs.
 */
#ifndef LUMETRA_TESTS_FILESTESTS_H
#define LUMETRA_TESTS_FILESTESTS_H

class QObject;

QObject *makeLimitTableTest();
QObject *makeProjectArchiveTest();
QObject *makeDataExportTest();
QObject *makeReportFileTest();

#endif
