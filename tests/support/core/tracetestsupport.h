/*
 * Declares helpers for trace tests: a registry of test runners, builders of synthetic frames and
 * traces, and small file functions. A test usually adds a trace, then calls feed with a grid and a
 * function that computes each sample.
 */
#ifndef LUMETRA_TESTS_TRACETESTSUPPORT_H
#define LUMETRA_TESTS_TRACETESTSUPPORT_H

#include "device/vnarecords.h"
#include "traces/tracemanager.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <complex>
#include <functional>

namespace TraceTest {

using TestRunner = std::function<int(int, char **)>;
// Each test file adds its test object here; the executable runs them all.
QVector<TestRunner> &runners();
// A static object of this type registers its runner before main starts. The order between source
// files is not fixed, so runners should not depend on each other.
struct Register
{
    explicit Register(TestRunner runner) { runners().append(std::move(runner)); }
};

using SParam = VnaRecords::SParam;
using Sample = std::function<std::complex<double>(int index, double x)>;

QVector<double> grid(double start, double step, int count);
TraceFrame frame(SParam sParam, const QVector<double> &x, const Sample &sample, bool authoritative = true,
                 bool complete = true);
// A complete, authoritative frame of one S-parameter.
bool feed(TraceManager &manager, SParam sParam, const QVector<double> &x, const Sample &sample);
int addLive(TraceManager &manager, SParam sParam,
            TraceManager::TraceDataFormat format = TraceManager::FormatMagnitudeDb, bool enabled = true);
int addImportedMemory(TraceManager &manager, SParam sParam, const QString &name);

// False if the file cannot be opened or not all bytes are accepted.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

} // namespace TraceTest

#endif
