/*
 * Feeds a trace manager with computed samples instead of measured ones. A grid and a Sample
 * function go into frame, and feed hands the result to the manager as a batch of one. addLive and
 * addImportedMemory create the traces themselves and return the manager's id.
 */
#include "tracetestsupport.h"

#include <QFile>

namespace TraceTest {

QVector<TestRunner> &runners()
{
    static QVector<TestRunner> list;
    return list;
}

QVector<double> grid(double start, double step, int count)
{
    QVector<double> x(count);
    for (int i = 0; i < count; ++i)
        x[i] = start + step * i;
    return x;
}

TraceFrame frame(SParam sParam, const QVector<double> &x, const Sample &sample, bool authoritative,
                 bool complete)
{
    TraceFrame f;
    f.sParam = int(sParam);
    f.x = x;
    for (int i = 0; i < x.size(); ++i) {
        // The function gets both index and stimulus, so a sample can depend on either; re and im
        // end up as long as x.
        const std::complex<double> v = sample(i, x.at(i));
        f.re.append(v.real());
        f.im.append(v.imag());
    }
    f.authoritative = authoritative;
    f.completeSnapshot = complete;
    return f;
}

bool feed(TraceManager &manager, SParam sParam, const QVector<double> &x, const Sample &sample)
{
    return manager.applyTraceDataBatch({frame(sParam, x, sample)});
}

int addLive(TraceManager &manager, SParam sParam, TraceManager::TraceDataFormat format, bool enabled)
{
    TraceDescription d;
    d.sParam = sParam;
    d.format = format;
    double level = 0;
    double scale = 10;
    // Fills level and scale through references, so the trace starts with the defaults of its own
    // format.
    TraceManager::defaultScaleForFormat(format, level, scale);
    d.refLevel = level;
    d.scale = scale;
    d.enabled = enabled;
    return manager.addTrace(d);
}

// Only describes the trace; no samples are supplied here.
int addImportedMemory(TraceManager &manager, SParam sParam, const QString &name)
{
    TraceDescription d;
    d.sParam = sParam;
    d.enabled = true;
    d.isMemory = true;
    d.name = name;
    return manager.addTrace(d);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A failed open looks the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace TraceTest
