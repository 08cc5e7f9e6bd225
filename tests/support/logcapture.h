#ifndef LUMETRA_TESTS_LOGCAPTURE_H
#define LUMETRA_TESTS_LOGCAPTURE_H

#include <QString>

// Which messages still reach the handler that was installed before the capture (the console).
enum class LogEcho { Everything, WarningsAndWorse, FailuresOnly };

// Keeps the text of every message of the process from here on, so that a test can look for the
// program's log lines.
void installLogCapture(LogEcho echo);
void clearLog();
// How many of the kept lines contain the fragment.
int countLog(const QString &fragment);

#endif
