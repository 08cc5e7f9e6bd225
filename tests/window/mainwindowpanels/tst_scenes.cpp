/*
 * Qt Test cases that follow a scene from its source to the device: JSON files and built-in presets
 * become ScenePreset values, buildScenePlan fits them to device limits, and SceneApplication
 * pushes the result to the plots and the configurator and can undo it. The parsing and planning
 * tests are table driven, with each row starting from a known good value and changing what it is
 * about. The later tests use real plot hosts and a configurator, one of them connected to a server
 * fixture, and compare serialized plot states before and after. Small builders in unnamed
 * namespaces supply the scene, the limits and the traces, so a change to a builder's numbers
 * shifts the expectations of several tests at once.
 */
#include "device/vnaasyncconfigurator.h"
#include "lookwalk.h"
#include "markers/markermanager.h"
#include "panelstestsupport.h"
#include "scenes/sceneapplication.h"
#include "scenes/scenepanel.h"
#include "scenes/scenepreset.h"
#include "traces/tracemanager.h"

#include <QApplication>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

using SParam = VnaAsyncConfigurator::SParam;

// Test data columns travel through QVariant, so addColumn and QFETCH need these types to be known
// to the meta-type system.
Q_DECLARE_METATYPE(ScenePreset)
Q_DECLARE_METATYPE(vna_device_limits)
Q_DECLARE_METATYPE(QList<SceneTextPair>)

namespace {

// The baseline that has to parse without an error; the failure rows alter it, so a mistake here
// would hide the cause they are meant to show. The name holds a line break because captions may
// have two lines.
QJsonObject validScene(const QString &id = QStringLiteral("s1"))
{
    QJsonObject sweep{{"type", "Linear"},        {"points", 201},         {"ifBandwidthHz", 1000},
                      {"averageCount", 1},       {"dwellTimeSeconds", 0}, {"powerDbm", -5},
                      {"startFrequencyHz", 1e9}, {"stopFrequencyHz", 3e9}};
    // The first trace names no plot and takes one from its position, while the second asks for
    // "C", which must arrive as index 2 although it stands at position 1.
    QJsonArray traces{QJsonObject{{"sParameter", "S11"}, {"format", "LogMag"}},
                      QJsonObject{{"plot", "C"}, {"sParameter", "S21"}, {"format", "Phase"}}};
    return QJsonObject{
        {"schemaVersion", 1}, {"id", id}, {"name", "My\nScene"}, {"sweep", sweep}, {"traces", traces}};
}

// The file is closed when the local QFile goes out of scope, so the content is on disk before the
// caller hands the returned path to the parser. The path is usable only while the caller's
// QTemporaryDir exists, since that removes the folder on destruction.
QString writeJson(const QTemporaryDir &dir, const QString &name, const QJsonObject &object)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(object).toJson());
    return path;
}

vna_device_limits twoPortLimits()
{
    // Value initialization zeroes the fields that are not set below. The span is 100 kHz to 6 GHz,
    // with 10 Hz to 100 kHz IFBW and up to 10001 points; tests that want an adjustment tighten a
    // copy.
    vna_device_limits l{};
    l.version = 2;
    l.min_frequency_hz = 100e3;
    l.max_frequency_hz = 6e9;
    l.min_ifbw_hz = 10;
    l.max_ifbw_hz = 100e3;
    l.max_points = 10001;
    l.min_power_dbm = -30;
    l.max_power_dbm = 5;
    return l;
}

TraceDescription live(SParam s)
{
    TraceDescription d;
    d.sParam = s;
    d.enabled = true;
    return d;
}

} // namespace

// Qt Test runs the private slots in declaration order, and a slot whose name ends in _data fills
// the table for the slot of the same name without that ending.
class SceneTest : public QObject
{
    Q_OBJECT
private slots:
    void builtInScenesWithoutQuickSetupFolder();
    void fileChecks_data();
    void fileChecks();
    void folderLoading();
    void plan_data();
    void plan();
    void reflectionFormatsOnTransmission_data();
    void reflectionFormatsOnTransmission();
    void portCountRule_data();
    void portCountRule();
    void dialogNotes();
    void applyAndRestoreAgainstServer();
    void plotsWithoutLiveTracesAreSkipped();
    void markerFollowsTheFirstCompleteSweep();
};

void SceneTest::builtInScenesWithoutQuickSetupFolder()
{
    // The test binaries sit where "../configuration/quicksetup" does not exist.
    QVERIFY(!QFileInfo::exists(quickSetupDirectory()));
    // With no external folder the panel has to fall back to the six built-in presets.
    ScenePanel panel;
    QCOMPARE(panel.presets().size(), 6);
    auto *grid = qobject_cast<QGridLayout *>(panel.layout());
    QVERIFY(grid);
    const QStringList ids{"general_passive",       "filter_basic",           "high_dynamic_passive",
                          "cable_connector_basic", "amplifier_small_signal", "antenna"};
    for (int i = 0; i < ids.size(); ++i) {
        // Buttons fill rows of four: index 3 sits at row 0, column 3, and index 5 at row 1, column
        // 1. The restore button then takes the next cell, row 1, column 2.
        auto *b = qobject_cast<QPushButton *>(grid->itemAtPosition(i / 4, i % 4)->widget());
        QVERIFY(b);
        QCOMPARE(b->objectName(), QStringLiteral("sceneButton_") + ids.at(i));
    }
    QCOMPARE(grid->itemAtPosition(1, 2)->widget(), panel.restoreButton());
    QVERIFY(!grid->itemAtPosition(1, 3));
    QVERIFY(!panel.restoreButton()->isEnabled());

    // Two caption lines give a name and a value label.
    auto *first = qobject_cast<QPushButton *>(grid->itemAtPosition(0, 0)->widget());
    // The checks by index rely on the name label being created before the value label, as
    // findChildren lists direct children in that order.
    const QList<QLabel *> labels = first->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2);
    QCOMPARE(labels.at(0)->objectName(), QStringLiteral("nameLabel"));
    QCOMPARE(labels.at(0)->text(), QStringLiteral("Passive"));
    QCOMPARE(labels.at(1)->objectName(), QStringLiteral("valueLabel"));
    QCOMPARE(first->accessibleName(), QStringLiteral("Passive General"));

    // The signal must carry the preset's id and not its caption, because applying a scene looks it
    // up by id.
    QSignalSpy requested(&panel, &ScenePanel::sceneRequested);
    panel.show();
    QTest::mouseClick(first, Qt::LeftButton);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toString(), QStringLiteral("general_passive"));
    panel.setRestoreAvailable(true);
    QVERIFY(panel.restoreButton()->isEnabled());
    PanelsTest::saveGrab(&panel, "scene-panel");

    // The antenna scene keeps its Smith trace free of display settings.
    const auto antenna = findScenePreset(builtInScenePresets(), "antenna");
    QVERIFY(antenna);
    QCOMPARE(antenna->traces.size(), 3);
    QVERIFY(!antenna->traces.at(0).hasDisplaySettings);
    QVERIFY(antenna->traces.at(2).markerGlobalMinimum);
    QCOMPARE(antenna->traces.at(2).plot, 2);
    // The id lookup is case sensitive, so "Antenna" finds nothing although "antenna" exists.
    QVERIFY(!findScenePreset(builtInScenePresets(), "Antenna"));
}

// An empty error column means the file must be accepted; otherwise the text must match exactly.
void SceneTest::fileChecks_data()
{
    QTest::addColumn<QJsonObject>("scene");
    QTest::addColumn<QString>("error");

    QTest::newRow("valid") << validScene() << QString();
    QJsonObject s = validScene();
    // A number written as text is refused, not converted.
    s["schemaVersion"] = "1";
    QTest::newRow("schema as text") << s << "missing or unsupported scene fields";
    // The scene of the previous row is reused, but the same field is overwritten, so the version
    // is still the only thing wrong.
    s["schemaVersion"] = 2;
    QTest::newRow("schema 2") << s << "missing or unsupported scene fields";

    // Both the negative value and zero fall outside the valid counts, which start at 1.
    for (double avg : {-1.0, 0.0}) {
        s = validScene();
        QJsonObject sweep = s["sweep"].toObject();
        sweep["averageCount"] = avg;
        s["sweep"] = sweep;
        QTest::newRow(qPrintable(QStringLiteral("average %1").arg(avg))) << s << "invalid scene values";
    }
    s = validScene();
    QJsonObject sweep = s["sweep"].toObject();
    // A point count has to be whole; 401.5 is refused and not rounded.
    sweep["points"] = 401.5;
    s["sweep"] = sweep;
    QTest::newRow("fractional points") << s << "invalid scene values";

    s = validScene();
    sweep = s["sweep"].toObject();
    // A CW sweep is accepted here even though the start and stop frequencies of the linear
    // baseline are still present.
    sweep["type"] = "CW";
    sweep["frequencyHz"] = 1e9;
    s["sweep"] = sweep;
    QTest::newRow("cw") << s << QString();

    s = validScene();
    sweep = s["sweep"].toObject();
    sweep["startFrequencyHz"] = 0;
    s["sweep"] = sweep;
    QTest::newRow("start at 0 Hz") << s << "invalid frequency sweep values";
    // The object still carries the 0 Hz start of the previous row. Putting 1 GHz back leaves the
    // absent stop frequency as the single cause, so the error changes from invalid values to a
    // missing range.
    sweep.remove("stopFrequencyHz");
    sweep["startFrequencyHz"] = 1e9;
    s["sweep"] = sweep;
    QTest::newRow("no stop frequency") << s << "missing frequency sweep range";

    s = validScene();
    // Without a "plot" key the traces spread over plots A to D by position, which leaves no plot
    // for the fifth one.
    QJsonArray five;
    for (int i = 0; i < 5; ++i)
        five.append(QJsonObject{{"sParameter", "S11"}, {"format", "LogMag"}});
    s["traces"] = five;
    QTest::newRow("fifth plot") << s << "invalid plot trace assignment";

    s = validScene();
    // Plot names must be one upper-case letter; this row and the next break the case and the
    // length separately.
    s["traces"] = QJsonArray{QJsonObject{{"plot", "a"}, {"sParameter", "S11"}, {"format", "LogMag"}}};
    QTest::newRow("lower-case plot") << s << "invalid trace entry";
    s["traces"] = QJsonArray{QJsonObject{{"plot", "AB"}, {"sParameter", "S11"}, {"format", "LogMag"}}};
    QTest::newRow("two-letter plot") << s << "invalid trace entry";
    s["traces"] = QJsonArray{QJsonObject{{"sParameter", "S11"}, {"format", "LogMag"}, {"marker", "Peak"}}};
    QTest::newRow("unknown marker") << s << "invalid trace entry";
    s["traces"] = QJsonArray{QJsonObject{
        {"sParameter", "S11"},
        {"format", "LogMag"},
        {"display",
         QJsonObject{{"scalePerDivision", 5}, {"referenceLevel", 0}, {"referencePosition", 10.5}}}}};
    QTest::newRow("reference position 10.5") << s << "invalid display range";
    s["traces"] = QJsonArray{QJsonObject{{"sParameter", "S11"}, {"format", "TdrStep"}}};
    QTest::newRow("time-domain format") << s << "invalid trace entry";
}

void SceneTest::fileChecks()
{
    QFETCH(QJsonObject, scene);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = writeJson(dir, "scene.json", scene);
    ScenePreset preset;
    QString text;
    // Success and an empty error text must go together: the return value is true exactly when no
    // error is expected, and the text must then stay empty.
    QCOMPARE(parseScenePresetFile(path, preset, text), error.isEmpty());
    QCOMPARE(text, error);
    // The preset's content is checked only for accepted files. Both accepting rows, "valid" and
    // "cw", keep the baseline's name and traces, so the same values hold for each.
    if (error.isEmpty()) {
        QCOMPARE(preset.name, QStringLiteral("My\nScene"));
        QCOMPARE(preset.traces.size(), 2);
        QCOMPARE(preset.traces.at(1).plot, 2);
    }
}

void SceneTest::folderLoading()
{
    QTemporaryDir dir;
    // A missing folder is reported by its own flag, which lets callers tell it from a folder that
    // exists but yields no scenes.
    QVERIFY(loadExternalScenePresets(dir.filePath("missing")).directoryUnavailable);

    // A folder holding nothing valid is an empty list, not the built-ins.
    QFile(dir.filePath("junk.json")).open(QIODevice::WriteOnly);
    // junk.json was created with no content, so it is not a JSON document and must be left out
    // without making the folder count as unavailable.
    ExternalSceneLoad load = loadExternalScenePresets(dir.path());
    QVERIFY(!load.directoryUnavailable);
    QVERIFY(load.presets.isEmpty());

    writeJson(dir, "a.json", validScene("same"));
    QJsonObject second = validScene("same");
    second["name"] = "Other";
    writeJson(dir, "b.json", second);
    // A scene after the duplicate shows that loading goes on once a file has been ignored.
    writeJson(dir, "c.json", validScene("third"));
    // Qt Test fails a test when a message announced this way does not appear, so these two calls
    // also assert that the warnings are issued. They have to come before the load that triggers
    // them.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Ignoring invalid external scene configuration:.*junk"));
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression("^Ignoring duplicate external scene configuration:.*b\\.json duplicates "
                           "ID same from .*a\\.json$"));
    load = loadExternalScenePresets(dir.path());
    QCOMPARE(load.presets.size(), 2);
    // For a shared id the first file wins: "same" keeps the name from a.json, and "Other" from
    // b.json is dropped.
    QCOMPARE(load.presets.at(0).name, QStringLiteral("My\nScene"));
    QCOMPARE(load.presets.at(1).id, QStringLiteral("third"));
}

void SceneTest::plan_data()
{
    QTest::addColumn<ScenePreset>("scene");
    QTest::addColumn<vna_device_limits>("limits");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QList<SceneTextPair>>("adjustments");

    // Builds a trace from the two fields the planning rules look at; the rest keeps its defaults.
    const auto tr = [](SParam s, TraceManager::TraceDataFormat f) {
        SceneTrace t;
        t.sParameter = s;
        t.format = f;
        return t;
    };
    const vna_device_limits limits = twoPortLimits();
    ScenePreset s =
        makeScenePreset("x", "X", {tr(SParam::S21, TraceManager::FormatSWR)}, 401, 1e3, 0, 1, false);
    QTest::newRow("SWR on S21") << s << limits
                                << "The scene contains a reflection-only format on a transmission trace."
                                << QList<SceneTextPair>{};
    // S22 is a reflection parameter just like S11, so a Smith format is allowed on it.
    s = makeScenePreset("x", "X", {tr(SParam::S22, TraceManager::FormatSmithImpedanceRj)}, 401, 1e3, 0, 1,
                        false);
    QTest::newRow("Smith on S22") << s << limits << QString() << QList<SceneTextPair>{};

    // Each limit conflicts with the scene in a different direction: 401 points are lowered to 201,
    // and an IFBW of 100 Hz is raised to 1 kHz. Both changes must be listed, points first.
    vna_device_limits small = limits;
    small.max_points = 201;
    small.min_ifbw_hz = 1000;
    s = makeScenePreset("x", "X", {tr(SParam::S11, TraceManager::FormatMagnitudeDb)}, 401, 100, 0, 1, false);
    QTest::newRow("points and IFBW") << s << small << QString()
                                     << QList<SceneTextPair>{{"Points", "201"}, {"IFBW", "1kHz"}};
    // Unsigned counts from code paths that skip the file check: a huge one is capped, 0 refused.
    s = makeScenePreset("x", "X", {tr(SParam::S11, TraceManager::FormatMagnitudeDb)}, 401, 1e3, 0,
                        4294967295u, false);
    QTest::newRow("average capped") << s << limits << QString()
                                    << QList<SceneTextPair>{{"Average Count", "99"}};
    // Zero is not lifted to 1 the way a large count is lowered to 99; it makes the whole preset
    // invalid.
    s.averageCount = 0;
    QTest::newRow("average 0") << s << limits << "The scene preset is invalid." << QList<SceneTextPair>{};

    s = makeScenePreset("x", "X", {tr(SParam::S11, TraceManager::FormatMagnitudeDb)}, 401, 1e3, 0, 1, false);
    // Both ends lie above the 6 GHz maximum and are clamped to it, which leaves a range of no
    // width. The plan fails, yet it still lists both clamped ends as adjustments.
    s.startFrequencyHz = 7e9;
    s.stopFrequencyHz = 8e9;
    QTest::newRow("beyond the range")
        << s << limits << "No valid frequency sweep range is available."
        << QList<SceneTextPair>{{"Frequency", "6000000000 Hz"}, {"Frequency", "6000000000 Hz"}};
}

void SceneTest::plan()
{
    QFETCH(ScenePreset, scene);
    QFETCH(vna_device_limits, limits);
    QFETCH(QString, error);
    QFETCH(QList<SceneTextPair>, adjustments);
    const ScenePlan plan = buildScenePlan(scene, limits);
    QCOMPARE(plan.error, error);
    // The sizes are compared first because QCOMPARE leaves the function on a mismatch, which keeps
    // the indexing below within both lists.
    QCOMPARE(plan.adjustments.size(), adjustments.size());
    for (int i = 0; i < adjustments.size(); ++i) {
        QCOMPARE(plan.adjustments.at(i).label, adjustments.at(i).label);
        QCOMPARE(plan.adjustments.at(i).value, adjustments.at(i).value);
    }
    // The sweep profile is checked only for a plan without an error: the average must lie in 1 to
    // 99 and the points within the device maximum.
    if (error.isEmpty()) {
        QVERIFY(plan.freqProfile.average >= 1 && plan.freqProfile.average <= 99);
        QVERIFY(plan.freqProfile.points <= limits.max_points);
    }
}

// A scene is refused when a transmission trace would show SWR, return loss or a Smith form.
void SceneTest::reflectionFormatsOnTransmission_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("error");
    const QString refused =
        QStringLiteral("The scene contains a reflection-only format on a transmission trace.");
    // The refused formats are 7 to 13. The values 6 and 14 lie directly outside and must pass, so
    // a shift of either boundary or a renumbering of the enum shows up here.
    for (int f : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19})
        QTest::addRow("%d", f) << f << (f >= 7 && f <= 13 ? refused : QString());
}

void SceneTest::reflectionFormatsOnTransmission()
{
    QFETCH(int, format);
    SceneTrace trace;
    trace.sParameter = SParam::S21;
    trace.format = TraceManager::TraceDataFormat(format);
    const ScenePreset scene = makeScenePreset("x", "X", {trace}, 401, 1e3, 0, 1, false);
    // QTEST compares the actual value with the entry of the current row in the named column.
    QTEST(buildScenePlan(scene, twoPortLimits()).error, "error");
}

void SceneTest::portCountRule_data()
{
    QTest::addColumn<QList<int>>("parameters");
    QTest::addColumn<int>("format");
    QTest::addColumn<quint32>("ports");
    QTest::addColumn<QString>("error");
    const int db = int(TraceManager::FormatMagnitudeDb);
    const int swr = int(TraceManager::FormatSWR);
    const QString twoPort = QStringLiteral("This scene requires a two-port VNA.");
    QTest::newRow("S22 on one port") << QList<int>{int(SParam::S22)} << db << 1u << twoPort;
    QTest::newRow("S21 on one port") << QList<int>{int(SParam::S11), int(SParam::S21)} << db << 1u << twoPort;
    QTest::newRow("S11 only on one port") << QList<int>{int(SParam::S11)} << db << 1u << QString();
    QTest::newRow("S22 on two ports") << QList<int>{int(SParam::S22)} << db << 2u << QString();
    // A port count of 0 stands for unknown and must not block a two-port scene.
    QTest::newRow("S22 while the count is unknown") << QList<int>{int(SParam::S22)} << db << 0u << QString();
    // This scene breaks both rules, S21 on one port and SWR on a transmission trace. The expected
    // text fixes the order of the checks: format first, port count second.
    QTest::newRow("reflection rule first")
        << QList<int>{int(SParam::S21)} << swr << 1u
        << QStringLiteral("The scene contains a reflection-only format on a transmission trace.");
}

// The port count decides, not the limits record's first field (its version).
void SceneTest::portCountRule()
{
    QFETCH(QList<int>, parameters);
    QFETCH(int, format);
    QFETCH(quint32, ports);
    QFETCH(QString, error);
    QList<SceneTrace> traces;
    for (int p : parameters) {
        SceneTrace t;
        t.sParameter = SParam(p);
        t.format = TraceManager::TraceDataFormat(format);
        traces << t;
    }
    vna_device_limits limits = twoPortLimits();
    // The version is 1 in every row. If it were taken for the port count, the "S22 on two ports"
    // row would be refused.
    limits.version = 1;
    const ScenePreset scene = makeScenePreset("x", "X", traces, 401, 1e3, 0, 1, false);
    QCOMPARE(buildScenePlan(scene, limits, ports).error, error);
}

void SceneTest::dialogNotes()
{
    const auto antenna = findScenePreset(builtInScenePresets(), "antenna");
    vna_device_limits limits = twoPortLimits();
    // The antenna scene has to fit these limits unchanged, as the first dialog below is expected
    // to show no adjustment note.
    ScenePlan plan = buildScenePlan(*antenna, limits);
    QVERIFY(plan.error.isEmpty());
    QStringList traceRows;
    for (const SceneTextPair &r : plan.summaryRows) {
        if (r.label.startsWith("Plot"))
            traceRows << r.label + " = " + r.value;
    }
    QCOMPARE(traceRows, QStringList({"Plot A / Trace 1 = S11 / Smith", "Plot B / Trace 1 = S11 / SWR",
                                     "Plot C / Trace 1 = S11 / Magnitude dB"}));
    // The same rows in Chinese: the pattern keeps its shape, its words are translated.
    QVERIFY(loadInstalledLanguages());
    Utils::StyleHelper::setCurrentLanguage(chineseLanguage());
    const ScenePlan chinese = buildScenePlan(*antenna, limits);
    // The default look is restored before the checks, since a failing QCOMPARE returns at once and
    // would leave later tests running in Chinese.
    restoreDefaultLook();
    // The labels are translated, so these rows are picked by their value, which begins with the
    // untranslated S-parameter in both languages.
    QStringList chineseRows;
    for (const SceneTextPair &r : chinese.summaryRows)
        if (r.value.startsWith("S11 / "))
            chineseRows << r.label + " = " + r.value;
    QCOMPARE(chineseRows, QStringList({QString::fromUtf8("图形 A / 迹线 1 = S11 / 史密斯"),
                                       QString::fromUtf8("图形 B / 迹线 1 = S11 / 驻波比"),
                                       QString::fromUtf8("图形 C / 迹线 1 = S11 / 幅度 dB")}));
    ApplySceneDialog plain(plan);
    QVERIFY(!plain.findChild<QLabel *>("sceneAdjustedLabel"));
    QVERIFY(plain.findChild<QLabel *>("sceneCalibrationLabel"));
    QCOMPARE(plain.findChildren<QLabel *>("aboutValueLabel").first()->text(), QStringLiteral("Antenna"));

    // Lowering the maximum to 201 points forces an adjustment, and this alone must make the note
    // appear.
    limits.max_points = 201;
    plan = buildScenePlan(*antenna, limits);
    ApplySceneDialog adjusted(plan);
    auto *note = adjusted.findChild<QLabel *>("sceneAdjustedLabel");
    QVERIFY(note);
    QCOMPARE(note->text(), QStringLiteral("Adjusted for device limits"));
    adjusted.show();
    PanelsTest::saveGrab(&adjusted, "apply-scene-dialog");
    QSignalSpy rejected(&adjusted, &QDialog::rejected);
    QTest::mouseClick(adjusted.findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
    QCOMPARE(rejected.count(), 1);
}

namespace {

// The trace managers are declared before the host because the host is initialized with pointers to
// them. Members are destroyed in reverse order, so the host goes first.
struct Plots
{
    TraceManager tm[4];
    TraceModelPlotHost host{{&tm[0], &tm[1], &tm[2], &tm[3]}};
};

// Tells whether the configuration the worker reports as applied is the given sweep. The mode is
// tested first, since reading a different profile type out of the variant would give a default
// constructed sweep. Numbers are compared exactly, and the average count is not part of the
// comparison.
bool sameFreq(const VnaAsyncConfigurator::AppliedConfig &c, const VnaAsyncConfigurator::FreqSweepProfile &p)
{
    if (c.mode != VnaAsyncConfigurator::Mode::FreqSweep)
        return false;
    const auto a = c.profile.value<VnaAsyncConfigurator::FreqSweepProfile>();
    return a.startFreq == p.startFreq && a.stopFreq == p.stopFreq && a.points == p.points &&
           a.ifbw == p.ifbw && a.powerLevel == p.powerLevel && a.sParams == p.sParams;
}

} // namespace

void SceneTest::applyAndRestoreAgainstServer()
{
    TessoradFixture server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir logs;
    auto cfg = PanelsTest::connectedWorker(server, logs.path());
    QVERIFY(cfg);

    // A starting sweep that differs from the scene in range, points, IFBW and power, so neither
    // applying nor restoring can pass by coincidence.
    VnaAsyncConfigurator::FreqSweepProfile before;
    before.startFreq = 500e6;
    before.stopFreq = 1.5e9;
    before.points = 101;
    before.ifbw = 10e3;
    before.powerLevel = -10;
    before.sParams = 1;
    cfg->setFrequencySweep(before, 0, VnaAsyncConfigurator::FrequencyEdit::Stop);
    // The configurator works asynchronously; waiting here ensures that the scene is applied on top
    // of this sweep and not while it is still pending.
    QTRY_VERIFY_WITH_TIMEOUT(sameFreq(cfg->appliedConfig(), before), PanelsTest::WaitMs);

    Plots plots;
    for (int i = 0; i < 4; ++i) {
        plots.tm[i].addTrace(live(SParam::S11));
        // Each plot gets an S11 and an S22 trace with the second one selected, which gives the
        // restore more to bring back than a single trace.
        plots.tm[i].selectTrace(plots.tm[i].addTrace(live(SParam::S22)));
    }
    // Layout 2 and area 1 are set so that the end of the test can tell a real restore from values
    // the scene left behind.
    plots.host.setLayoutType(2);
    plots.host.setSelectedAreaIndex(1);
    const QJsonArray plotsBefore = plots.host.serializePlotStates();

    // Traces on plots A and C only.
    SceneTrace a;
    a.sParameter = SParam::S21;
    SceneTrace c;
    c.plot = 2;
    c.sParameter = SParam::S11;
    c.format = TraceManager::FormatSmithImpedanceRj;
    ScenePreset scene = makeScenePreset("ac", "A and C", {a, c}, 301, 1e3, -5, 1, false);
    scene.startFrequencyHz = 2e9;
    scene.stopFrequencyHz = 3e9;

    SceneApplication app(cfg.get(), &plots.host);
    app.setScenes({scene});
    QList<QString> messages;
    // The callbacks stand in for message boxes and the confirmation dialog, so the test runs
    // without user input.
    app.setMessage([&](int, const QString &, const QString &text) { messages << text; });
    int confirmations = 0;
    // The first call gives 1 > 1, which is false and cancels; the second gives 2 > 1 and confirms.
    app.setConfirm([&](const ScenePlan &) { return ++confirmations > 1; });
    QSignalSpy availability(&app, &SceneApplication::sceneRestoreAvailabilityChanged);

    app.applyScenePreset("ac"); // cancelled: nothing changes, no restore point
    QVERIFY(!app.sceneRestoreAvailable());
    QCOMPARE(plots.host.serializePlotStates(), plotsBefore);

    app.applyScenePreset("ac");
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QVERIFY(app.sceneRestoreAvailable());
    // One signal after two attempts: the cancelled one must not announce anything.
    QCOMPARE(availability.count(), 1);
    QCOMPARE(plots.host.layoutType(), 3);
    // The scene has one trace for plot A, which has two live traces. The first is turned into S21
    // and enabled; the second is kept but disabled, so its id remains valid for the restore.
    const QVector<int> idsA = plots.tm[0].liveTraceIds();
    QCOMPARE(plots.tm[0].traceSParam(idsA.at(0)), SParam::S21);
    QVERIFY(plots.tm[0].isTraceEnabled(idsA.at(0)));
    QVERIFY(!plots.tm[0].isTraceEnabled(idsA.at(1)));
    QCOMPARE(plots.tm[2].traceFormat(plots.tm[2].liveTraceIds().at(0)), TraceManager::FormatSmithImpedanceRj);

    // The expectation comes from a plan built with the connected device's own limits, as the
    // applied sweep may differ from the scene's numbers.
    const ScenePlan plan = buildScenePlan(scene, cfg->currentDeviceLimits());
    VnaAsyncConfigurator::FreqSweepProfile expected = plan.freqProfile;
    // The measured parameters follow from the plots, not from the plan. The mask must be S21 and
    // S11 only, so the S22 traces that plots B and D held beforehand no longer count.
    expected.sParams = plots.host.computeRequiredSParamMask();
    QCOMPARE(expected.sParams, quint8(quint8(SParam::S21) | quint8(SParam::S11)));
    QTRY_VERIFY_WITH_TIMEOUT(sameFreq(cfg->appliedConfig(), expected), PanelsTest::WaitMs);

    // Restoring uses up the restore point: availability drops to false, which causes the second
    // signal.
    app.restoreSceneConfiguration();
    QVERIFY(!app.sceneRestoreAvailable());
    QCOMPARE(availability.count(), 2);
    QCOMPARE(QJsonDocument(plots.host.serializePlotStates()).toJson(), QJsonDocument(plotsBefore).toJson());
    QCOMPARE(plots.host.layoutType(), 2);
    QCOMPARE(plots.host.selectedAreaIndex(), 1);
    VnaAsyncConfigurator::FreqSweepProfile back = before;
    // The mask is computed again from the restored plots, because these decide what is measured,
    // not the value the starting sweep was given.
    back.sParams = plots.host.computeRequiredSParamMask();
    QTRY_VERIFY_WITH_TIMEOUT(sameFreq(cfg->appliedConfig(), back), PanelsTest::WaitMs);
    cfg->stop();
}

void SceneTest::plotsWithoutLiveTracesAreSkipped()
{
    VnaAsyncConfigurator cfg(true);
    VnaAsyncConfigurator::FreqSweepProfile p;
    cfg.setFrequencySweep(p, 0, VnaAsyncConfigurator::FrequencyEdit::Stop);
    Plots plots;
    // Only A and C get a live trace, while the scene applied below also has traces for B and D.
    plots.tm[0].addTrace(live(SParam::S11));
    plots.tm[2].addTrace(live(SParam::S11));

    SceneApplication app(&cfg, &plots.host);
    app.setScenes(builtInScenePresets());
    app.setConfirm([](const ScenePlan &) { return true; });
    QStringList messages;
    app.setMessage([&](int, const QString &, const QString &text) { messages << text; });
    QSignalSpy notes(&app, &SceneApplication::notification);
    // Plots with no live trace at all are skipped and named in the notification instead of failing
    // the scene. The two-line scene name appears there on a single line.
    app.applyScenePreset("general_passive");
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QVERIFY(app.sceneRestoreAvailable());
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes.at(0).at(0).toString(),
             QStringLiteral("Scene applied: Passive General Plots without live traces "
                            "were skipped: B, D"));
    QCOMPARE(plots.tm[2].traceSParam(plots.tm[2].liveTraceIds().at(0)), SParam::S12);

    // More scene traces than live traces still fails and leaves the plots as they were.
    SceneTrace t;
    ScenePreset two = makeScenePreset("two", "Two", {t, t}, 401, 1e3, 0, 1, false);
    // Both traces now target plot A, which has one live trace. Unlike an empty plot this is an
    // error, and nothing of the scene may remain.
    two.traces[1].plot = 0;
    app.setScenes({two});
    const QJsonArray now = plots.host.serializePlotStates();
    app.applyScenePreset("two");
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0),
             QStringLiteral("The scene could not be applied. The previous plot configuration was restored."));
    QCOMPARE(plots.host.serializePlotStates(), now);
    QVERIFY(app.sceneRestoreAvailable()); // the first scene's restore point stays
}

void SceneTest::markerFollowsTheFirstCompleteSweep()
{
    VnaAsyncConfigurator cfg(true);
    cfg.setFrequencySweep(VnaAsyncConfigurator::FreqSweepProfile(), 0,
                          VnaAsyncConfigurator::FrequencyEdit::Stop);
    TraceManager tm[4];
    MarkerManager markers;
    markers.setTraceDataProvider(&tm[2]);
    for (TraceManager &m : tm)
        m.addTrace(live(SParam::S11));
    // The second list pairs marker managers with plots by index. Only plot C has one, and the null
    // entries must be accepted for the others.
    TraceModelPlotHost host({&tm[0], &tm[1], &tm[2], &tm[3]}, {nullptr, nullptr, &markers, nullptr});
    SceneApplication app(&cfg, &host);
    app.setScenes(builtInScenePresets());
    app.setConfirm([](const ScenePlan &) { return true; });
    QStringList messages;
    app.setMessage([&](int, const QString &, const QString &text) { messages << text; });
    // The plot C trace of this scene asks for a marker at its global minimum, which can be placed
    // only once sweep data arrives.
    app.applyScenePreset("antenna");
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QCOMPARE(host.layoutType(), 3);
    const int id = tm[2].liveTraceIds().first();

    // A reflection with its deepest point at index 30.
    TraceFrame frame;
    frame.sParam = int(SParam::S11);
    // The points run from 1 GHz in 10 MHz steps, so index 30 is 1.3 GHz. Its magnitude of 0.01 is
    // -40 dB, while the closest neighbours are at 0.501, which makes the minimum unique.
    for (int i = 0; i < 101; ++i) {
        frame.x << 1e9 + i * 1e7;
        const double mag = i == 30 ? 0.01 : 0.5 + 0.001 * std::abs(i - 30);
        frame.re << mag;
        frame.im << 0.0;
    }
    frame.completeSnapshot = false;
    tm[2].applyTraceDataBatch({frame});
    QVERIFY(!markers.get(id, 1)); // a partial sweep places nothing
    frame.completeSnapshot = true;
    frame.authoritative = true;
    // The same data is sent again, now flagged complete and authoritative. Marker 1 has to appear,
    // active and at index 30.
    tm[2].applyTraceDataBatch({frame});
    QVERIFY(markers.get(id, 1));
    QCOMPARE(markers.get(id, 1)->dataIndex, 30.0);
    QVERIFY(markers.get(id, 1)->active);
}

// Creates the QApplication the widget tests need and runs the slots. The moc output is included
// below because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(SceneTest)
#include "tst_scenes.moc"
