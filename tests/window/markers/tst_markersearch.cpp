#include "device/vnarecords.h"
#include "markers/markersearchcontroller.h"
#include "model/deviceundertest.h"
#include "plotfixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>
#include <complex>

using SParam = VnaRecords::SParam;

namespace {

// Stands in for the plot's marker legend; remembers what the overlay last told it.
class FakeLegend : public QWidget, public SearchResultView
{
public:
    explicit FakeLegend(QWidget *parent) : QWidget(parent) {}
    void setBandwidthSearchResult(const BandwidthSearchResult &r) override
    {
        bandwidth = r;
        shown = 1;
    }
    void setXDbSearchResult(const XDbSearchResult &r) override
    {
        xdb = r;
        shown = 2;
    }
    void clearSearchResults() override { shown = 0; }

    int shown = 0;
    BandwidthSearchResult bandwidth;
    XDbSearchResult xdb;
};

// A resonance of 0 dB at f0 whose -3 dB points lie at f0 -/+ halfWidth (a parabola in dB).
QVector<double> resonance(const QVector<double> &x, double f0, double halfWidth)
{
    QVector<double> y;
    for (double f : x) {
        const double u = (f - f0) / halfWidth;
        y.push_back(-3.0 * u * u);
    }
    return y;
}

} // namespace

class TestMarkerSearch : public QObject
{
    Q_OBJECT

    struct Bench
    {
        TestPlot plot;
        QWidget display;
        FakeLegend *legend;
        std::unique_ptr<MarkerSearchController> controller;
        int sweepType = 0;
        Bench() : legend(new FakeLegend(&display))
        {
            controller.reset(
                new MarkerSearchController(&display, &plot.traces, &plot.markers, plot.coupler.get()));
            controller->setSweepTypeReader([this] { return sweepType; });
        }
    };

private slots:
    void init() { MarkerCoupler::setCouplingEnabled(true); }

    void bandwidthOfResonancePlacesFourMarkers()
    {
        Bench b;
        const QVector<double> x = linspace(201, 0.9e9, 1.1e9); // 1 MHz grid
        const int t = b.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        b.plot.traces.selectTrace(t);
        QSignalSpy spy(b.controller.get(), &MarkerSearchController::resultChanged);
        b.controller->search(t);
        QCOMPARE(spy.count(), 1);
        const BandwidthSearchResult r = spy.at(0).at(1).value<BandwidthSearchResult>();
        QVERIFY(spy.at(0).at(2).toBool());
        QCOMPARE(r.status, qint32(SearchOk));
        QCOMPARE(r.targetValue, -3.0);
        QVERIFY(qAbs(r.centerX - 1e9) < 1.0);
        QVERIFY(qAbs(r.leftX - 0.99e9) < 1.0);
        QVERIFY(qAbs(r.rightX - 1.01e9) < 1.0);
        QVERIFY(qAbs(r.bandwidth - 20e6) < 1.0);
        QVERIFY(qAbs(r.q - 50.0) < 1e-6);
        for (int l = 2; l <= 5; ++l)
            QVERIFY2(b.plot.markers.isActive(t, l), qPrintable(QString::number(l)));
        QCOMPARE(b.plot.markers.get(t, 3)->keyValue, r.leftX);
        int c = -1, l = -1;
        QVERIFY(b.plot.markers.selectedMarker(c, l));
        QCOMPARE(l, 2);
        QCOMPARE(b.legend->shown, 1);
        QVERIFY(b.controller->hasResult(t));
        for (int m = 2; m <= 5; ++m)
            QVERIFY(b.plot.coupler->isExcluded(t, m));

        // Moving a result marker withdraws the values but keeps the clear button usable.
        spy.clear();
        QVERIFY(b.plot.markers.setMarkerPosByKey(t, 3, 0.95e9));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).value<BandwidthSearchResult>().status, qint32(SearchNoResult));
        QVERIFY(spy.at(0).at(2).toBool());
        QCOMPARE(b.legend->shown, 0);
        b.controller->clearResult(t);
        QVERIFY(!b.controller->hasResult(t));
        for (int m = 2; m <= 5; ++m) {
            QVERIFY(!b.plot.markers.isActive(t, m));
            QVERIFY(!b.plot.coupler->isExcluded(t, m));
        }
    }

    void searchedTraceStaysOutOfCoupling()
    {
        Bench b;
        TestPlot other;
        const QVector<double> x = linspace(201, 0.9e9, 1.1e9);
        const int t = b.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        const int t2 = b.plot.addTrace(SParam::S11, x, resonance(x, 1e9, 30e6));
        const int o = other.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        b.plot.markers.setActive(t2, 3, true);
        other.markers.setActive(o, 3, true);
        b.controller->search(t);
        // The search's own placement was not copied out.
        QVERIFY(qAbs(other.markers.get(o, 3)->keyValue - 0.99e9) > 1e6);
        // A move elsewhere reaches every visible trace, but not marker 3 of the searched trace.
        const double held = b.plot.markers.get(t, 3)->keyValue;
        other.markers.setMarkerPosByKey(o, 3, 1.05e9);
        QCOMPARE(b.plot.markers.get(t2, 3)->keyValue, 1.05e9);
        QCOMPARE(b.plot.markers.get(t, 3)->keyValue, held);
        QVERIFY(b.controller->hasResult(t));
    }

    // A search takes free markers of its own: the user's delta marker M1 (marker 2) keeps its
    // place, its Delta type and its coupling; a search, its clearing and a failed search never
    // touch it. Without four free markers the search says so and changes nothing.
    void searchLeavesTheUsersMarkersAlone()
    {
        Bench b;
        TestPlot other;
        const QVector<double> x = linspace(201, 0.9e9, 1.1e9);
        const int t = b.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        const int o = other.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        b.plot.traces.selectTrace(t);
        other.traces.selectTrace(o);
        MarkerManager &mm = b.plot.markers;
        QVERIFY(mm.setActive(t, 1, true));
        QVERIFY(mm.setMarkerPosByKey(t, 1, 0.95e9));
        QVERIFY(mm.setActive(t, 2, true));
        QVERIFY(mm.setMarkerPosByKey(t, 2, 1.05e9));
        QVERIFY(mm.makeDelta(t, 2, 1));
        QVERIFY(mm.setActive(t, 4, true)); // a Reference of the user's, between free ones
        QVERIFY(mm.setMarkerPosByKey(t, 4, 0.92e9));
        const double deltaIndex = mm.get(t, 2)->dataIndex;

        b.controller->search(t);
        QVERIFY(b.controller->hasResult(t));
        const std::array<int, 4> ids = b.controller->resultMarkerIds(t);
        QCOMPARE(QVector<int>(ids.begin(), ids.end()), QVector<int>({3, 5, 6, 7}));
        QVERIFY(qAbs(mm.get(t, 3)->keyValue - 1e9) < 1e6);    // the peak
        QVERIFY(qAbs(mm.get(t, 5)->keyValue - 0.99e9) < 1.0); // left
        auto usersMarkersUntouched = [&] {
            QVERIFY(mm.isActive(t, 1));
            QVERIFY(mm.isActive(t, 2));
            QCOMPARE(int(mm.get(t, 2)->type), int(MarkerTypeEnums::Delta));
            QCOMPARE(mm.get(t, 2)->dataIndex, deltaIndex);
            QVERIFY(!b.plot.coupler->isExcluded(t, 2));
            QVERIFY(mm.isActive(t, 4));
            QCOMPARE(mm.get(t, 4)->keyValue, 0.92e9);
        };
        usersMarkersUntouched();
        for (int l : ids)
            QVERIFY(b.plot.coupler->isExcluded(t, l));
        // The user's M1 still couples: moved on the other plot, it follows.
        QVERIFY(other.markers.setActive(o, 2, true));
        QVERIFY(other.markers.setMarkerPosByKey(o, 2, 1.06e9));
        QCOMPARE(mm.get(t, 2)->keyValue, 1.06e9);
        QVERIFY(b.controller->hasResult(t)); // and moving it leaves the result in force
        QVERIFY(mm.setMarkerPosByKey(t, 2, 1.05e9));

        // Searching again reuses the same markers; clearing frees them and nothing else.
        b.controller->search(t);
        const std::array<int, 4> again = b.controller->resultMarkerIds(t);
        QCOMPARE(QVector<int>(again.begin(), again.end()), QVector<int>({3, 5, 6, 7}));
        b.controller->clearResult(t);
        for (int l : {3, 5, 6, 7}) {
            QVERIFY(!mm.isActive(t, l));
            QVERIFY(!b.plot.coupler->isExcluded(t, l));
        }
        usersMarkersUntouched();
        // A failed search (a level of 0) deactivates only what the search held.
        b.controller->setLevel(t, 0.0);
        b.controller->search(t);
        usersMarkersUntouched();

        // With fewer than four free markers: status MarkerUnavailable, the user's markers as they were.
        b.controller->setLevel(t, -3.0);
        for (int l : {5, 6, 7, 8, 9})
            QVERIFY(mm.setActive(t, l, true));
        QSignalSpy spy(b.controller.get(), &MarkerSearchController::resultChanged);
        b.controller->search(t);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).value<BandwidthSearchResult>().status, qint32(SearchMarkerUnavailable));
        QVERIFY(!spy.at(0).at(2).toBool());
        for (int l : {1, 2, 4, 5, 6, 7, 8, 9})
            QVERIFY2(mm.isActive(t, l), qPrintable(QString::number(l)));
        QVERIFY(!mm.isActive(t, 3));
        QVERIFY(!mm.isActive(t, 10));
    }

    void failuresReportStatus_data()
    {
        QTest::addColumn<int>("sweepType");
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("status");
        QTest::newRow("power sweep") << 1 << int(TraceManager::FormatMagnitudeDb) << -3.0
                                     << int(SearchUnsupportedAxis);
        QTest::newRow("phase") << 0 << int(TraceManager::FormatPhaseDeg) << -3.0
                               << int(SearchUnsupportedFormat);
        QTest::newRow("zero level") << 0 << int(TraceManager::FormatMagnitudeDb) << 0.0
                                    << int(SearchInvalidLevel);
        QTest::newRow("nan level") << 0 << int(TraceManager::FormatMagnitudeDb) << qQNaN()
                                   << int(SearchInvalidLevel);
        QTest::newRow("too deep") << 0 << int(TraceManager::FormatMagnitudeDb) << -400.0
                                  << int(SearchNoCrossing);
    }

    void failuresReportStatus()
    {
        QFETCH(int, sweepType);
        QFETCH(int, format);
        QFETCH(double, level);
        QFETCH(int, status);
        Bench b;
        b.sweepType = sweepType;
        const QVector<double> x = linspace(201, 0.9e9, 1.1e9);
        const int t = b.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        b.plot.traces.setTraceDisplayFormat(t, TraceManager::TraceDataFormat(format));
        b.controller->setLevel(t, level);
        QSignalSpy spy(b.controller.get(), &MarkerSearchController::resultChanged);
        b.controller->search(t);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).value<BandwidthSearchResult>().status, qint32(status));
        const bool partial = status == SearchNoCrossing;
        QCOMPARE(spy.at(0).at(2).toBool(), partial);
        QCOMPARE(b.plot.markers.isActive(t, 2), partial);
        for (int l = 3; l <= 5; ++l)
            QVERIFY(!b.plot.markers.isActive(t, l));
        QCOMPARE(b.legend->shown, 0);
    }

    void arithmeticEdges()
    {
        using C = MarkerSearchController;
        // A flat top of four equal points: halfway between the second and third.
        const QVector<double> x{0, 1, 2, 3, 4, 5, 6};
        const C::Point top = C::findExtremum(x, {-9, -1, 0, 0, 0, 0, -7}, true);
        QVERIFY(top.found);
        QCOMPARE(top.index, 3.5);
        QCOMPARE(top.x, 3.5);
        // A crossing on a sample is that sample; a NaN between reference and crossing blocks it.
        const C::Crossings onSample = C::findLevelCrossings(x, {-6, -3, -1, 0, -1, -3, -6}, 3.0, -3.0);
        QVERIFY(onSample.leftFound && onSample.rightFound);
        QCOMPARE(onSample.leftX, 1.0);
        QCOMPARE(onSample.rightX, 5.0);
        const C::Crossings gap = C::findLevelCrossings(x, {-6, -3, -1, 0, qQNaN(), -3, -6}, 3.0, -3.0);
        QVERIFY(gap.leftFound);
        QVERIFY(!gap.rightFound);
        // A positive level measures up from the dip.
        C::TraceWindow w;
        w.x = x;
        w.y = {0, -3, -9, -12, -9, -3, 0};
        const XDbSearchResult notch = C::computeXDbBandwidth(w, 6.0, C::Peak, C::Both, qQNaN());
        QCOMPARE(notch.status, qint32(SearchOk));
        QCOMPARE(notch.referenceValue, -12.0);
        QCOMPARE(notch.leftX, 1.5);
        QCOMPARE(notch.rightX, 4.5);
        // Three points are enough to search, two are not.
        C::TraceWindow three;
        three.x = {0, 1, 2};
        three.y = {-6, 0, -6};
        const XDbSearchResult small = C::computeXDbBandwidth(three, -3.0, C::Peak, C::Both, qQNaN());
        QCOMPARE(small.status, qint32(SearchOk));
        QCOMPARE(small.leftX, 0.5);
        QCOMPARE(small.rightX, 1.5);
        three.x.resize(2);
        three.y.resize(2);
        QCOMPARE(C::computeXDbBandwidth(three, -3.0, C::Peak, C::Both, qQNaN()).status,
                 qint32(SearchTooFewPoints));
    }

    // One uneven band-pass shape, x 10..22 in steps of 2, y -6 -5 -2 0 -1 -7 -9, searched many ways;
    // every expected value is worked out by hand from linear interpolation between samples.
    void xDbSearchOnSamples_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("reference");
        QTest::addColumn<int>("direction");
        QTest::addColumn<double>("stimulus");
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("refX");
        QTest::addColumn<double>("refValue");
        QTest::addColumn<double>("leftX");
        QTest::addColumn<double>("rightX");
        using C = MarkerSearchController;
        const double nan = qQNaN();
        // Peak (16, 0), level -3: left on 12..14 at t = 2/3, right on 18..20 at t = 1/3.
        QTest::newRow("peak both") << -3.0 << int(C::Peak) << int(C::Both) << nan << -1 << int(SearchOk)
                                   << 16.0 << 0.0 << 12.0 + 4.0 / 3.0 << 18.0 + 2.0 / 3.0;
        QTest::newRow("peak left") << -3.0 << int(C::Peak) << int(C::Left) << nan << -1 << int(SearchOk)
                                   << 16.0 << 0.0 << 12.0 + 4.0 / 3.0 << nan;
        QTest::newRow("peak right") << -3.0 << int(C::Peak) << int(C::Right) << nan << -1 << int(SearchOk)
                                    << 16.0 << 0.0 << nan << 18.0 + 2.0 / 3.0;
        // A positive level measures up from the dip (22, -9): -5 is crossed on 18..20 at t = 2/3, and
        // nothing lies to the right of the last sample.
        QTest::newRow("dip") << 4.0 << int(C::Peak) << int(C::Both) << nan << -1 << int(SearchNoRightCrossing)
                             << 22.0 << -9.0 << 18.0 + 4.0 / 3.0 << nan;
        // Half a dB up from the dip: -8.5 is crossed on 20..22 at t = 3/4.
        QTest::newRow("dip, half a dB") << 0.5 << int(C::Peak) << int(C::Both) << nan << -1
                                        << int(SearchNoRightCrossing) << 22.0 << -9.0 << 21.5 << nan;
        QTest::newRow("dip right") << 4.0 << int(C::Peak) << int(C::Right) << nan << -1
                                   << int(SearchNoRightCrossing) << 22.0 << -9.0 << nan << nan;
        // Marker at 14.5, a quarter into 14..16: value -1.5, target -3.5; left on 12..14 at t = 1/2,
        // right on 18..20 at t = 2.5/6.
        QTest::newRow("marker between samples")
            << -2.0 << int(C::Marker) << int(C::Both) << 14.5 << -1 << int(SearchOk) << 14.5 << -1.5 << 13.0
            << 18.0 + 2.0 * 2.5 / 6.0;
        // Marker at 15 (value -1): both crossings of -1.5 and -0.5 near it lie in the segment holding it.
        QTest::newRow("left in the marker's segment")
            << -0.5 << int(C::Marker) << int(C::Both) << 15.0 << -1 << int(SearchOk) << 15.0 << -1.0 << 14.5
            << 18.0 + 2.0 / 12.0;
        QTest::newRow("right in the marker's segment")
            << 0.5 << int(C::Marker) << int(C::Both) << 15.0 << -1 << int(SearchNoLeftCrossing) << 15.0
            << -1.0 << nan << 15.5;
        QTest::newRow("right in the marker's segment, left asked")
            << 0.5 << int(C::Marker) << int(C::Left) << 15.0 << -1 << int(SearchNoLeftCrossing) << 15.0
            << -1.0 << nan << nan;
        // A marker past the sweep is taken at its end (22, -9); -6 is crossed on 18..20 at t = 5/6.
        QTest::newRow("marker past the end")
            << 3.0 << int(C::Marker) << int(C::Both) << 30.0 << -1 << int(SearchNoRightCrossing) << 22.0
            << -9.0 << 18.0 + 10.0 / 6.0 << nan;
        // Marker on the first sample (10, -6), -4 is crossed on 12..14 at t = 1/3.
        QTest::newRow("marker on the first sample")
            << 2.0 << int(C::Marker) << int(C::Both) << 10.0 << -1 << int(SearchNoLeftCrossing) << 10.0
            << -6.0 << nan << 12.0 + 2.0 / 3.0;
        // Marker at 10.5 (-5.75), level +0.5: -5.25 is crossed at 11.5 (t = 3/4), in the marker's segment.
        QTest::newRow("marker in the first segment")
            << 0.5 << int(C::Marker) << int(C::Both) << 10.5 << -1 << int(SearchNoLeftCrossing) << 10.5
            << -5.75 << nan << 11.5;
        // A dropped sample on either side of the marker leaves no value to measure from.
        QTest::newRow("marker after a gap") << -3.0 << int(C::Marker) << int(C::Both) << 11.0 << 0
                                            << int(SearchNoReferencePoint) << nan << nan << nan << nan;
        QTest::newRow("marker before a gap") << -3.0 << int(C::Marker) << int(C::Both) << 11.0 << 1
                                             << int(SearchNoReferencePoint) << nan << nan << nan << nan;
        QTest::newRow("marker unknown") << -3.0 << int(C::Marker) << int(C::Both) << nan << -1
                                        << int(SearchMarkerUnavailable) << nan << nan << nan << nan;
    }

    void xDbSearchOnSamples()
    {
        QFETCH(double, level);
        QFETCH(int, reference);
        QFETCH(int, direction);
        QFETCH(double, stimulus);
        QFETCH(int, gap);
        QFETCH(int, status);
        QFETCH(double, refX);
        QFETCH(double, refValue);
        QFETCH(double, leftX);
        QFETCH(double, rightX);
        using C = MarkerSearchController;
        C::TraceWindow w;
        // Past the window's end the storage still holds a sample (24, -9) that must never count.
        w.x = {10, 12, 14, 16, 18, 20, 22, 24};
        w.y = {-6, -5, -2, 0, -1, -7, -9, -9};
        w.x.resize(7);
        w.y.resize(7);
        if (gap >= 0)
            w.y[gap] = qQNaN();
        const XDbSearchResult r =
            C::computeXDbBandwidth(w, level, C::Reference(reference), C::Direction(direction), stimulus);
        auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : qAbs(a - b) < 1e-9; };
        QCOMPARE(r.status, qint32(status));
        QCOMPARE(r.direction, qint32(direction));
        QVERIFY2(same(refX, r.referenceX), qPrintable(QString::number(r.referenceX, 'g', 12)));
        QVERIFY2(same(refValue, r.referenceValue), qPrintable(QString::number(r.referenceValue, 'g', 12)));
        QVERIFY2(same(leftX, r.leftX), qPrintable(QString::number(r.leftX, 'g', 12)));
        QVERIFY2(same(rightX, r.rightX), qPrintable(QString::number(r.rightX, 'g', 12)));
    }

    void extremum_data()
    {
        QTest::addColumn<QVector<double>>("y");
        QTest::addColumn<bool>("maximum");
        QTest::addColumn<double>("index");
        QTest::addColumn<double>("x");
        // Values within rounding of the peak belong to its top: 2..4 around the first 0.
        QTest::newRow("rounding before the peak")
            << QVector<double>{-9, -1, -1e-13, 0, 0, -3, -7} << true << 3.0 << 3.0;
        // The first of two dips wins, widened over its own two points only.
        QTest::newRow("minimum") << QVector<double>{-1, -3, -9, -9, -4, -9, 0} << false << 2.5 << 2.5;
        QTest::newRow("maximum on the last sample")
            << QVector<double>{-9, -7, -5, -4, -3, -2, 0} << true << 6.0 << 6.0;
    }

    void extremum()
    {
        QFETCH(QVector<double>, y);
        QFETCH(bool, maximum);
        QFETCH(double, index);
        QFETCH(double, x);
        const MarkerSearchController::Point p =
            MarkerSearchController::findExtremum({0, 1, 2, 3, 4, 5, 6}, y, maximum);
        QVERIFY(p.found);
        QCOMPARE(p.index, index);
        QCOMPARE(p.x, x);
        QCOMPARE(p.y, maximum ? 0.0 : -9.0);
    }

    // The same shape through the bandwidth search: centre, width, Q and the value at the centre.
    void bandwidthOnSamples_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("reference");
        QTest::addColumn<double>("stimulus");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("centerX");
        QTest::addColumn<double>("bandwidth");
        QTest::addColumn<double>("q");
        QTest::addColumn<double>("centerValue");
        using C = MarkerSearchController;
        const double nan = qQNaN();
        // Crossings 40/3 and 56/3: centre on the peak sample.
        QTest::newRow("-3 dB") << -3.0 << int(C::Peak) << nan << int(SearchOk) << 16.0 << 16.0 / 3.0 << 3.0
                               << 0.0;
        // Crossings 14.5 and 109/6: centre 49/3, a sixth into 16..18.
        QTest::newRow("-1.5 dB") << -1.5 << int(C::Peak) << nan << int(SearchOk) << 49.0 / 3.0 << 11.0 / 3.0
                                 << 49.0 / 11.0 << -1.0 / 6.0;
        // From the marker at 14.5 (-1.5 dB): crossings 13 and 113/6, centre 191/12 on 14..16.
        QTest::newRow("from a marker") << -2.0 << int(C::Marker) << 14.5 << int(SearchOk) << 191.0 / 12.0
                                       << 35.0 / 6.0 << 191.0 / 70.0 << -1.0 / 12.0;
        // Crossings in the first segment (t = 1/2, so 11) and on 18..20 at t = 3/4: centre 15.25 on 14..16.
        QTest::newRow("-5.5 dB") << -5.5 << int(C::Peak) << nan << int(SearchOk) << 15.25 << 8.5
                                 << 15.25 / 8.5 << -0.75;
        QTest::newRow("dip, one side")
            << 4.0 << int(C::Peak) << nan << int(SearchNoRightCrossing) << nan << nan << nan << nan;
    }

    void bandwidthOnSamples()
    {
        QFETCH(double, level);
        QFETCH(int, reference);
        QFETCH(double, stimulus);
        QFETCH(int, status);
        QFETCH(double, centerX);
        QFETCH(double, bandwidth);
        QFETCH(double, q);
        QFETCH(double, centerValue);
        using C = MarkerSearchController;
        C::TraceWindow w;
        w.x = {10, 12, 14, 16, 18, 20, 22};
        w.y = {-6, -5, -2, 0, -1, -7, -9};
        const BandwidthSearchResult r =
            C::computeBandwidthSearch(w, level, C::Reference(reference), stimulus);
        auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : qAbs(a - b) < 1e-9; };
        QCOMPARE(r.status, qint32(status));
        QVERIFY2(same(centerX, r.centerX), qPrintable(QString::number(r.centerX, 'g', 12)));
        QVERIFY2(same(bandwidth, r.bandwidth), qPrintable(QString::number(r.bandwidth, 'g', 12)));
        QVERIFY2(same(q, r.q), qPrintable(QString::number(r.q, 'g', 12)));
        QVERIFY2(same(centerValue, r.centerValue), qPrintable(QString::number(r.centerValue, 'g', 12)));
    }

    // The x-dB search from the user's selected marker, at either end of the sweep; with none selected
    // (and no marker 2 placed) it measures from the middle of the sweep.
    void xDbFromTheSelectedMarker_data()
    {
        QTest::addColumn<double>("markerAt");
        QTest::addColumn<double>("refX");
        QTest::newRow("first sample") << 0.9e9 << 0.9e9;
        QTest::newRow("last sample") << 1.1e9 << 1.1e9;
        QTest::newRow("none selected") << qQNaN() << 1.0e9;
    }

    void xDbFromTheSelectedMarker()
    {
        QFETCH(double, markerAt);
        QFETCH(double, refX);
        Bench b;
        const QVector<double> x = linspace(201, 0.9e9, 1.1e9);
        const int t = b.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        b.plot.traces.selectTrace(t);
        MarkerManager &mm = b.plot.markers;
        if (!std::isnan(markerAt)) {
            QVERIFY(mm.setActive(t, 1, true));
            QVERIFY(mm.setMarkerPosByKey(t, 1, markerAt));
            QVERIFY(mm.selectMarker(t, 1));
        }
        b.controller->setXDbReference(t, MarkerSearchController::Marker);
        QSignalSpy spy(b.controller.get(), &MarkerSearchController::xDbResultChanged);
        b.controller->searchXDb(t);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).value<XDbSearchResult>().referenceX, refX);
    }

    // A saved x-dB result read back into a new plot keeps its direction, level and reference, for
    // the settings the next search uses and for the result the legend shows.
    void savedXDbResultKeepsItsDirection_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("reference");
        using C = MarkerSearchController;
        QTest::newRow("left") << int(C::Left) << int(C::Peak);
        QTest::newRow("right") << int(C::Right) << int(C::Peak);
        QTest::newRow("both, from a marker") << int(C::Both) << int(C::Marker);
    }

    void savedXDbResultKeepsItsDirection()
    {
        QFETCH(int, direction);
        QFETCH(int, reference);
        using C = MarkerSearchController;
        const QVector<double> x = linspace(201, 0.9e9, 1.1e9);
        Bench b;
        const int t = b.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        b.plot.traces.selectTrace(t);
        QVERIFY(b.plot.markers.setActive(t, 1, true));
        QVERIFY(b.plot.markers.setMarkerPosByKey(t, 1, 1e9));
        b.controller->setXDbDirection(t, C::Direction(direction));
        b.controller->setXDbLevel(t, -6.0);
        b.controller->setXDbReference(t, C::Reference(reference));
        QSignalSpy searched(b.controller.get(), &MarkerSearchController::xDbResultChanged);
        b.controller->searchXDb(t);
        QCOMPARE(searched.count(), 1);
        const XDbSearchResult found = searched.at(0).at(1).value<XDbSearchResult>();
        QCOMPARE(found.status, qint32(SearchOk));
        QCOMPARE(found.direction, direction);
        const QJsonObject saved = b.controller->saveState();

        Bench again;
        QCOMPARE(again.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6)), t);
        QSignalSpy restored(again.controller.get(), &MarkerSearchController::xDbResultChanged);
        again.controller->restoreState(saved);
        QCOMPARE(restored.count(), 1);
        const XDbSearchResult back = restored.at(0).at(1).value<XDbSearchResult>();
        QCOMPARE(back.direction, direction);
        QCOMPARE(back.levelDb, found.levelDb);
        auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
        QVERIFY(same(back.leftX, found.leftX));
        QVERIFY(same(back.rightX, found.rightX));
        QVERIFY(again.controller->hasXDbResult(t));
        const auto settings = again.controller->xDbSettings(t);
        QCOMPARE(int(settings.direction), direction);
        QCOMPARE(settings.levelDb, -6.0);
        QCOMPARE(int(settings.reference), reference);
        QCOMPARE(again.controller->saveState(), saved);
        // The result's markers stay where the result put them: coupling leaves them alone.
        const QJsonArray ids = saved.value(QStringLiteral("results"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QStringLiteral("markers"))
                                   .toArray();
        for (const QJsonValue &id : ids)
            if (id.toInt() != 0)
                QVERIFY2(again.plot.coupler->isExcluded(t, id.toInt()),
                         qPrintable(QString::number(id.toInt())));

        // A stored result naming a marker twice, or one beyond 10, is not taken.
        for (const QJsonArray &bad :
             {QJsonArray{ids.at(0), ids.at(0), 0, 0}, QJsonArray{ids.at(0), 11, 0, 0}}) {
            QJsonObject record = saved.value(QStringLiteral("results")).toArray().at(0).toObject();
            record.insert(QStringLiteral("markers"), bad);
            Bench broken;
            QCOMPARE(broken.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6)), t);
            broken.controller->restoreState(QJsonObject{{QStringLiteral("results"), QJsonArray{record}}});
            QVERIFY(!broken.controller->hasXDbResult(t));
        }
    }

    void xDbLeftShowsOneSide()
    {
        Bench b;
        const QVector<double> x = linspace(201, 0.9e9, 1.1e9);
        const int t = b.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        b.plot.traces.selectTrace(t);
        b.controller->setXDbDirection(t, MarkerSearchController::Left);
        QSignalSpy spy(b.controller.get(), &MarkerSearchController::xDbResultChanged);
        b.controller->searchXDb(t);
        QCOMPARE(spy.count(), 1);
        const XDbSearchResult r = spy.at(0).at(1).value<XDbSearchResult>();
        QCOMPARE(r.status, qint32(SearchOk));
        QVERIFY(qAbs(r.leftX - 0.99e9) < 1.0);
        QVERIFY(std::isnan(r.rightX));
        QVERIFY(b.plot.markers.isActive(t, 3));
        QVERIFY(!b.plot.markers.isActive(t, 4));
        QCOMPARE(b.legend->shown, 2);
        // Marker 5 is no part of an x-dB result.
        b.plot.markers.setActive(t, 5, true);
        QVERIFY(b.controller->hasXDbResult(t));
        // A bandwidth search replaces it.
        b.controller->search(t);
        QVERIFY(!b.controller->hasXDbResult(t));
        QVERIFY(b.controller->hasResult(t));
        QCOMPARE(b.legend->shown, 1);
    }

    void removedTraceForgetsItsState()
    {
        Bench b;
        const QVector<double> x = linspace(201, 0.9e9, 1.1e9);
        const int t = b.plot.addTrace(SParam::S21, x, resonance(x, 1e9, 10e6));
        b.controller->setLevel(t, -6.0);
        QCOMPARE(b.controller->searchSettings(t).levelDb, -6.0);
        b.plot.traces.removeTrace(t);
        QCOMPARE(b.controller->searchSettings(t).levelDb, -3.0);
    }

    // The bench's band-pass filter swept on a 1 MHz grid: the search finds the centre and the
    // -3 dB bandwidth of the filter model within one grid step.
    void simulatedBandPassFilter()
    {
        const BandPassFilterDut filter;
        auto s21Db = [&](double f) { return 20.0 * std::log10(std::abs(filter.sParameters(f, -10.0).s21)); };
        const double step = 1e6;
        const QVector<double> x = linspace(1201, 1.8e9, 3.0e9);
        Bench b;
        TraceDescription d;
        d.sParam = SParam::S21;
        d.enabled = true;
        const int t = b.plot.traces.addTrace(d);
        TraceFrame frame;
        frame.sParam = int(SParam::S21);
        frame.x = x;
        for (double f : x) {
            const auto s = filter.sParameters(f, -10.0).s21;
            frame.re.push_back(s.real());
            frame.im.push_back(s.imag());
        }
        frame.authoritative = frame.completeSnapshot = true;
        QVERIFY(b.plot.traces.applyTraceDataBatch({frame}));
        addAvailableMarkers(&b.plot.markers, &b.plot.traces, t, 10);
        QSignalSpy spy(b.controller.get(), &MarkerSearchController::resultChanged);
        b.controller->search(t);
        const BandwidthSearchResult r = spy.at(0).at(1).value<BandwidthSearchResult>();
        QCOMPARE(r.status, qint32(SearchOk));

        // The truth from the model itself: its peak on a fine grid, then the crossings by bisection.
        double peakF = x.first();
        double peak = -1e9;
        for (double f = 1.8e9; f <= 3.0e9; f += 10e3) {
            const double v = s21Db(f);
            if (v > peak) {
                peak = v;
                peakF = f;
            }
        }
        auto crossing = [&](double inside, double outside) {
            for (int i = 0; i < 60; ++i) {
                const double mid = 0.5 * (inside + outside);
                (s21Db(mid) > peak - 3.0 ? inside : outside) = mid;
            }
            return 0.5 * (inside + outside);
        };
        const double low = crossing(peakF, 1.8e9);
        const double high = crossing(peakF, 3.0e9);
        QVERIFY2(qAbs(r.centerX - 0.5 * (low + high)) <= step,
                 qPrintable(QString("centre %1 vs %2").arg(r.centerX).arg(0.5 * (low + high))));
        QVERIFY2(qAbs(r.bandwidth - (high - low)) <= step,
                 qPrintable(QString("bandwidth %1 vs %2").arg(r.bandwidth).arg(high - low)));
        // And the filter it was built as: centred on its design frequency.
        QVERIFY(qAbs(r.centerX - filter.parameters().centreHz) < 0.02 * filter.parameters().centreHz);
    }
};

QTEST_MAIN(TestMarkerSearch)
#include "tst_markersearch.moc"
