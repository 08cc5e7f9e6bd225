/*
 * Wires a trace model, a marker manager and an optional coupler together so that tests can drive
 * them without a display. Samples enter through setData, and the trace model's change signal
 * carries them on to the markers. Marker signals then reach the coupler, if there is one. Calling
 * addTrace is the usual start, since it creates the trace, fills it and then adds markers to it.
 */
#ifndef LUMETRA_TESTS_MARKERS_PLOTFIXTURE_H
#define LUMETRA_TESTS_MARKERS_PLOTFIXTURE_H

#include "device/vnarecords.h"
#include "markers/markercoupler.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"
#include "traces/tracemanager.h"

#include <QVector>
#include <cmath>
#include <memory>

// One plot's trace model, marker manager and coupler, wired as the display binding wires them.
struct TestPlot
{
    // Members are destroyed in reverse order, so the coupler goes before the markers and traces it
    // was given pointers to, and the markers go before their data provider.
    TraceManager traces;
    MarkerManager markers;
    std::unique_ptr<MarkerCoupler> coupler;

    explicit TestPlot(bool withCoupler = true)
    {
        markers.setTraceDataProvider(&traces);
        QObject::connect(&traces, &TraceManager::traceDataChanged, &markers,
                         &MarkerManager::onTraceDataChanged);
        // Connected before the coupler's slot for the same signal. Direct connections run in
        // connection order, so a newly active marker with a negative dataIndex is placed before
        // the coupler hears of it.
        QObject::connect(&markers, &MarkerManager::markerActiveChanged, &markers,
                         [this](int c, int l, bool active) {
                             const Marker *m = markers.get(c, l);
                             if (active && m && m->dataIndex < 0)
                                 markers.placeMarkerAtCenter(c, l);
                         });
        if (withCoupler) {
            coupler.reset(new MarkerCoupler);
            coupler->setContext(&traces, &markers);
            QObject::connect(&markers, &MarkerManager::markerIndicesChanged, coupler.get(),
                             &MarkerCoupler::onMarkerIndicesChanged);
            QObject::connect(&markers, &MarkerManager::markerActiveChanged, coupler.get(),
                             &MarkerCoupler::onMarkerActiveChanged);
        }
    }

    // A trace of one S-parameter with the given stimulus and magnitudes in dB (real samples).
    int addTrace(VnaRecords::SParam sParam, const QVector<double> &x, const QVector<double> &db)
    {
        TraceDescription d;
        d.sParam = sParam;
        d.enabled = true;
        const int id = traces.addTrace(d);
        setData(sParam, x, db);
        // Markers are added after setData, when the trace has already been given its samples.
        addAvailableMarkers(&markers, &traces, id, 10);
        return id;
    }

    // The frame is addressed by S-parameter, not by trace id. x and db should have equal length,
    // since one sample is made for each entry of db.
    void setData(VnaRecords::SParam sParam, const QVector<double> &x, const QVector<double> &db)
    {
        TraceFrame frame;
        frame.sParam = int(sParam);
        frame.x = x;
        for (double v : db) {
            // Converts dB to a linear amplitude, so -20 dB becomes 0.1; the zero imaginary part
            // keeps the sample real.
            frame.re.push_back(std::pow(10.0, v / 20.0));
            frame.im.push_back(0.0);
        }
        frame.authoritative = true;
        frame.completeSnapshot = true;
        traces.applyTraceDataBatch({frame});
    }
};

inline QVector<double> linspace(int n, double first, double last)
{
    QVector<double> v(n);
    // Both ends are included: 5 points from 0 to 10 are 0, 2.5, 5, 7.5 and 10. A single point
    // takes first, which avoids dividing by zero.
    for (int i = 0; i < n; ++i)
        v[i] = n > 1 ? first + (last - first) * i / (n - 1) : first;
    return v;
}

#endif
