/*
 * Builds a plot context manager with its four plots on a bare widget and checks what it saves,
 * restores and shares among them. A typical test takes the JSON array from serializePlotStates,
 * edits it or disturbs the live plots, hands it to restorePlotStates and then reads the trace
 * managers, displays and marker managers. Limit tables travel separately, as a map from path to
 * CSV bytes. Each test makes its own Plots, while the static coupling switch outlives them and is
 * set again by init. The search test also needs sweep data, which feed supplies before the save
 * and once more after the restore.
 */
#include "device/vnarecords.h"
#include "display/contexts/plotcontextmanager.h"
#include "display/contexts/plotmarkerwiring.h"
#include "display/rectangular/rectangulardisplay.h"
#include "files/limittable.h"
#include "files/limittablecsv.h"
#include "markers/markercoupler.h"
#include "markers/markermanager.h"
#include "markers/markersearchcontroller.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>
#include <QtTest>
#include <cmath>
#include <complex>
#include <memory>

// Saved plot states, limit-table files, shared smoothing and the plot actions of the plot
// context manager, on the four real plots.
class TestPlotState : public QObject
{
    Q_OBJECT

    struct Plots
    {
        // Declared before the manager, so it is destroyed after it: the widget passed to
        // createContexts outlives the manager's own teardown.
        QWidget host;
        PlotContextManager manager;
        Plots() { manager.createContexts(nullptr, &host, &host); }
        RectPlotContext &at(int i) { return *manager.context(i); }
    };

    // One flat upper limit of -10 dB from 1 to 2 GHz. Stimulus and response are texts with units,
    // the same form the CSV files hold.
    static QList<LimitTableRow> frequencyRows()
    {
        return {LimitTableRow{QStringLiteral("MAX"), QStringLiteral("1 GHz"), QStringLiteral("2 GHz"),
                              QStringLiteral("-10 dB"), QStringLiteral("-10 dB")}};
    }

private slots:
    // Runs before each test. Coupling is static state, and a failed check returns from a test at
    // once, so a test that switched it off could otherwise leave it off for the next one.
    void init() { MarkerCoupler::setCouplingEnabled(true); }

    void serializesFourPlotsInOrder()
    {
        Plots p;
        const QJsonArray plots = p.manager.serializePlotStates();
        QCOMPARE(plots.size(), 4);
        const QStringList names{"PlotA", "PlotB", "PlotC", "PlotD"};
        // The position in the array identifies the plot: entry 0 is PlotA and entry 3 is PlotD.
        // The restore tests below rely on this order when they edit single entries.
        for (int i = 0; i < 4; ++i) {
            const QJsonObject o = plots.at(i).toObject();
            QCOMPARE(o.value("name").toString(), names.at(i));
            QVERIFY(o.value("traces").isObject());
            QVERIFY(o.value("markers").isObject());
            QVERIFY(o.value("limitTestEnabled").isObject());
        }
    }

    void restoreSwitchesLimitTestsPerTrace()
    {
        Plots p;
        QJsonArray plots = p.manager.serializePlotStates();
        QJsonObject a = plots.at(0).toObject();
        a.insert("limitTestEnabled", QJsonObject{{"1", true}});
        // toObject gave a copy, so the edited object must be put back into the array or the
        // restore would see the old one.
        plots[0] = a;
        QVERIFY(p.manager.restorePlotStates(plots));
        QVERIFY(p.at(0).display->isLimitTestEnabled(1));
        QVERIFY(!p.at(0).display->isLimitTestEnabled(2));
        // No table file for trace 1: its limit test goes off again.
        QVERIFY(p.manager.restoreLimitTables({}));
        QVERIFY(!p.at(0).display->isLimitTestEnabled(1));
    }

    // Plots the loaded state does not describe go back to their defaults instead of keeping
    // the previous session.
    void missingPlotsAreReset()
    {
        Plots p;
        const QJsonArray saved = p.manager.serializePlotStates();
        QVector<double> initial;
        // The defaults are read from the plots rather than written here as numbers, so the test
        // holds when a default scale changes.
        for (int i = 0; i < 4; ++i)
            initial.push_back(p.at(i).traceManager->scale(1));
        // Starts at 1 because plot 0 is the one plot the shortened array still describes.
        for (int i = 1; i < 4; ++i) {
            QVERIFY(p.at(i).traceManager->setScale(1, 3.0));
            p.at(i).display->setLimitTestEnabled(1, true);
        }
        QJsonArray two;
        two.append(saved.at(0));
        // Gives plot 1 an entry of the wrong type, while plots 2 and 3 have no entry at all. Both
        // cases must end in the same reset, and the call still returns true.
        two.append(QJsonValue(42)); // not an object
        QVERIFY(p.manager.restorePlotStates(two));
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(p.at(i).traceManager->scale(1), initial.at(i));
            QVERIFY(!p.at(i).display->isLimitTestEnabled(1));
        }
        // Entries beyond the fourth are ignored; an empty array changes nothing.
        QVERIFY(p.at(2).traceManager->setScale(1, 4.0));
        QVERIFY(p.manager.restorePlotStates(QJsonArray()));
        QCOMPARE(p.at(2).traceManager->scale(1), 4.0);
        QJsonArray five = saved;
        // With a fifth entry the first four still apply: plot 2 goes from 4.0 back to the scale in
        // its own entry.
        five.append(saved.at(0));
        QVERIFY(p.manager.restorePlotStates(five));
        QCOMPARE(p.at(2).traceManager->scale(1), initial.at(2));
    }

    // One band-pass sweep on every S-parameter of the four plots, as the worker delivers it.
    static void feed(PlotContextManager &manager, int points)
    {
        QVector<TraceFrame> frames;
        for (int sParam : {1, 4, 8, 2}) {
            TraceFrame f;
            f.sParam = sParam;
            f.completeSnapshot = f.authoritative = true;
            for (int i = 0; i < points; ++i) {
                // With 801 points the step is 2.5 MHz, so index 400 is 2 GHz and index 711 is
                // 2.7775 GHz.
                const double hz = 1e9 + 2e9 * i / (points - 1);
                // A single resonance at 2 GHz with a quality factor of 8. The magnitude is 1 at
                // the centre and falls by 3 dB at edges 2 GHz / 8 = 250 MHz apart, which gives the
                // bandwidth search two crossings well inside the sweep.
                const std::complex<double> t = 1.0 / std::complex<double>(1.0, 8.0 * (hz / 2e9 - 2e9 / hz));
                f.x.append(hz);
                f.re.append(t.real());
                f.im.append(t.imag());
            }
            frames.append(f);
        }
        manager.setFrequencySweepAxis(1e9, 3e9, false);
        manager.applyTraceFrames(frames, true);
    }

    // A saved state with a bandwidth search in force comes back with the search's markers where
    // they were saved and its result block shown again; the user's own marker keeps its place.
    void searchResultComesBackWithItsMarkers()
    {
        Plots p;
        const int points = 801;
        feed(p.manager, points);
        RectPlotContext &a = p.at(0);
        std::unique_ptr<MarkerSearchController> search(createMarkerSearchController(&a, nullptr));
        MarkerManager *mm = a.markerManager;
        int t = -1;
        // The trace is looked up by its S-parameter name, so the test does not depend on which id
        // carries S21. If none does, t stays -1 and the next check stops the test.
        for (int id : a.traceManager->liveTraceIds())
            if (a.traceManager->traceSParamName(id) == QLatin1String("S21"))
                t = id;
        QVERIFY(t >= 1);
        a.traceManager->setTraceEnabled(t, true);
        a.traceManager->selectTrace(t);
        QCOMPARE(a.traceManager->activeTraceId(), t);
        QVERIFY(mm->setActive(t, 2, true));
        // The user's marker sits far from the peak at index 400, so a restore that confused it
        // with a search marker would show.
        QVERIFY(mm->setMarkerPosByDataIndex(t, 2, 711));
        search->search(t);
        QVERIFY(search->hasResult(t));
        // Result, marker ids and positions are copied now, because clearResult below removes the
        // live result they are compared with.
        const BandwidthSearchResult saved = search->result(t);
        const std::array<int, 4> ids = search->resultMarkerIds(t);
        QVector<double> indices;
        for (int id : ids)
            indices.append(mm->get(t, id)->dataIndex);
        const QJsonArray state = p.manager.serializePlotStates();
        QVERIFY(state.at(0).toObject().value("markerSearch").isObject());

        // Elsewhere in the meantime, then the state is opened again.
        search->clearResult(t);
        // Moves the user's marker away from 711, so finding it there later proves that the restore
        // put it back.
        QVERIFY(mm->setMarkerPosByDataIndex(t, 2, 100));
        // The state is restored first, then the sweep configuration and the data follow. The
        // result is checked only after all three steps.
        QVERIFY(p.manager.restorePlotStates(state));
        VnaRecords::FreqSweepProfile profile;
        // The same start, stop and point count as feed uses, so a saved index means the same
        // frequency after the restore.
        profile.startFreq = 1e9;
        profile.stopFreq = 3e9;
        profile.points = points;
        VnaRecords::AppliedConfig config;
        config.mode = VnaRecords::Mode::FreqSweep;
        config.profile = QVariant::fromValue(profile);
        for (int i = 0; i < PlotContextManager::PlotCount; ++i)
            p.at(i).markerManager->applySweepConfig(config);
        feed(p.manager, points);

        QCOMPARE(mm->get(t, 2)->dataIndex, 711.0);
        QVERIFY(search->hasResult(t));
        QCOMPARE(search->result(t).bandwidth, saved.bandwidth);
        QCOMPARE(search->result(t).centerX, saved.centerX);
        QCOMPARE(search->result(t).q, saved.q);
        const std::array<int, 4> back = search->resultMarkerIds(t);
        QCOMPARE(QVector<int>(back.begin(), back.end()), QVector<int>(ids.begin(), ids.end()));
        for (int k = 0; k < 4; ++k) {
            QVERIFY(mm->isActive(t, ids[size_t(k)]));
            QCOMPARE(mm->get(t, ids[size_t(k)])->dataIndex, indices[k]);
            // The restored markers must also be on the coupler's exclusion list again, not merely
            // active at the right index.
            QVERIFY(qobject_cast<MarkerCoupler *>(a.markerCoupler)->isExcluded(t, ids[size_t(k)]));
        }
        // Moved afterwards, a result marker withdraws the result as before.
        QVERIFY(mm->setMarkerPosByDataIndex(t, ids[1], 10));
        // Withdrawing shows as a bandwidth that is no longer finite, so this does not ask
        // hasResult.
        QVERIFY(!std::isfinite(search->result(t).bandwidth));

        // A hand-edited state with unusable entries restores no result and nothing breaks.
        QJsonArray edited = state;
        // Id 1 stands twice in the marker list, leaving three distinct markers for four places.
        // The restore as a whole still succeeds and only the result is dropped.
        QJsonObject plot = edited.at(0).toObject();
        plot.insert("markerSearch",
                    QJsonObject{{"results", QJsonArray{QJsonObject{{"trace", t},
                                                                   {"kind", "Bandwidth"},
                                                                   {"markers", QJsonArray{1, 1, 2, 3}}}}}});
        edited[0] = plot;
        QVERIFY(p.manager.restorePlotStates(edited));
        QVERIFY(!search->hasResult(t));
    }

    void firstPlotWithMarkersDecidesCoupling()
    {
        Plots p;
        // The test needs a coupler on every plot, so it adds one where there is none. The host is
        // the parent and deletes it.
        for (int i = 0; i < 4; ++i)
            if (!p.at(i).markerCoupler)
                p.at(i).markerCoupler = new MarkerCoupler(&p.host);
        QJsonArray plots = p.manager.serializePlotStates();
        QVERIFY(plots.at(0).toObject().value("markers").toObject().value("couplerEnabled").toBool());
        for (int i = 0; i < 4; ++i) {
            // Each level of the JSON is a copy, so the change is written back from the inside out:
            // markers into the plot, the plot into the array.
            QJsonObject o = plots.at(i).toObject();
            QJsonObject m = o.value("markers").toObject();
            m.insert("couplerEnabled", i != 0); // only the first says off
            o.insert("markers", m);
            plots[i] = o;
        }
        QVERIFY(p.manager.restorePlotStates(plots));
        // Plots 1 to 3 asked for coupling and plot 0 did not. The switch is off, so neither the
        // last entry nor the majority decides.
        QVERIFY(!MarkerCoupler::couplingEnabled());
        // A reset of a plot to its defaults switches coupling on again.
        p.manager.reloadPlotSettings();
        QVERIFY(MarkerCoupler::couplingEnabled());
    }

    void limitTableFiles()
    {
        Plots p;
        QString error;
        // A missing output map is reported through the return value and the text, and the next
        // call but one shows that the error pointer itself may be null.
        QVERIFY(!p.manager.saveLimitTables(nullptr, &error));
        QCOMPARE(error, QStringLiteral("LimitTable output file map is null"));
        QVERIFY(!p.manager.saveLimitTables(nullptr, nullptr));

        // An archive of the older layout: one table per trace without a kind folder.
        QByteArray csv;
        QVERIFY2(writeLimitTableCsv(frequencyRows(), &csv, &error, 100, LimitStimulusFrequency),
                 qPrintable(error));
        QHash<QString, QByteArray> files{{QStringLiteral("limit_tables/plot_0/trace_3.csv"), csv}};
        QVERIFY(p.manager.restoreLimitTables(files));
        // A path without a kind folder ends up among the frequency tables. Plot numbers in paths
        // count from 0, while trace_3 is trace id 3.
        QCOMPARE(p.at(0).display->limitTableRows(3, LimitStimulusFrequency).size(), 1);

        // Saved again: the kind folder, and nothing for empty kinds.
        p.at(2).display->setLimitTableRows(1, frequencyRows(), LimitStimulusFrequency);
        // The entry put in beforehand must vanish: saving replaces the content of the map instead
        // of adding to it.
        QHash<QString, QByteArray> out{{QStringLiteral("stale"), QByteArray("x")}};
        QVERIFY(p.manager.saveLimitTables(&out, &error));
        QVERIFY(!out.contains("stale"));
        QVERIFY(out.contains("limit_tables/plot_0/frequency/trace_3.csv"));
        QVERIFY(out.contains("limit_tables/plot_2/frequency/trace_1.csv"));
        QVERIFY(!out.contains("limit_tables/plot_2/time/trace_1.csv"));

        // A table whose unit does not fit the trace's format fails, and only that trace's test.
        QHash<QString, QByteArray> bad{
            {QStringLiteral("limit_tables/plot_1/frequency/trace_2.csv"),
             QByteArray("Type,Begin Stimulus,End Stimulus,Begin Response,End Response\n"
                        "MAX,1 GHz,2 GHz,10 deg,10 deg\n")}};
        // Switched on first, since a test that was off all along would prove nothing about the
        // failed load.
        p.at(1).display->setLimitTestEnabled(2, true);
        QVERIFY(!p.manager.restoreLimitTables(bad));
        QVERIFY(!p.at(1).display->isLimitTestEnabled(2));
    }

    void sharedSmoothing()
    {
        Plots p;
        // The aperture is limited to 0..25: 30 becomes 25 and -1 becomes 0, and the plots receive
        // the limited value.
        p.manager.setSmoothingAperture(30.0);
        QCOMPARE(p.manager.smoothingAperture(), 25.0);
        QCOMPARE(p.at(3).traceManager->smoothingAperture(), 25.0);
        p.manager.setSmoothingAperture(-1.0);
        QCOMPARE(p.manager.smoothingAperture(), 0.0);
        p.manager.setSmoothingEnabled(true);
        for (int i = 0; i < 4; ++i)
            QVERIFY(p.at(i).traceManager->smoothingEnabled());
        // The memory context is not one of the four plots, so it is checked separately.
        QVERIFY(p.manager.memoryContext()->traceManager->smoothingEnabled());
    }

    void discreteModeFollowsOnAllPlots()
    {
        Plots p;
        // The test makes these connections itself. All objects live in one thread, so the slot
        // runs inside setDiscreteMode and the results can be read straight after it.
        for (int i = 0; i < 4; ++i)
            QObject::connect(p.at(i).markerManager, &MarkerManager::discreteModeChanged, &p.manager,
                             &PlotContextManager::setMarkerDiscreteMode);
        p.at(2).markerManager->setDiscreteMode(true);
        for (int i = 0; i < 4; ++i)
            QVERIFY(p.at(i).markerManager->discreteMode());
        QVERIFY(p.manager.markerDiscreteMode());
        // The sync flag must be down again when the call returns.
        QVERIFY(!p.manager.discreteModeSyncActive());
        p.manager.reloadPlotSettings();
        QVERIFY(!p.at(0).markerManager->discreteMode());
        // After the reset trace 1 has its full list of ten markers.
        QCOMPARE(p.at(0).markerManager->listByCurve(1).size(), 10);
    }
};

// Supplies main with an application object, which the widgets need. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestPlotState)
#include "tst_plotstate.moc"
