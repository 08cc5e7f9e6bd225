/*
 * Keeps editable copies of a plot's trace settings in step with the trace model of its display. An
 * edit in a bound widget runs a profile's setter, which writes to TraceManager and then caches
 * either the value read back from it or, for the enable switch and the reference position, the
 * value entered. In the other direction refresh() walks the rows, and refreshTraceRow copies model
 * values into the cached members and signals changes. Both directions share the helpers for format
 * lists and number ranges. The display and the plot actions are reached through guards, so edits
 * made after they are gone write nothing to them.
 */
#include "display/settings/rectangularprofile.h"

#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangular/rectplotcontext.h"
#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"

#include <QCoreApplication>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utils/translator.h>

namespace {

// Has static storage because allTracesTriggerValue hands out a reference to it.
bool g_allTracesTrigger = false;
// Matches none of the export choices 0 to 2, so the export profile reads as having no current
// choice, whatever was exported last.
const int g_exportNone = -1;

// Tells whether two values differ by more than rounding noise: 10.0 and 10.00000000001 count as
// equal. The negated test makes NaN count as a change, since a comparison with NaN is false; d >
// 1e-10 would miss it.
bool changedBeyond(double a, double b)
{
    const double d = std::fabs(a - b);
    return !(d <= 1e-10);
}

// The formats an ordinary trace's menu offers, in menu order.
const QVector<const TraceFormats::Info *> &ordinaryMenuRows()
{
    // Built once, on the first call. The entries point into TraceFormats::Table rather than
    // copying its rows.
    static const QVector<const TraceFormats::Info *> rows = [] {
        QVector<const TraceFormats::Info *> r;
        // A position of zero or less keeps a format out of the menu.
        for (const TraceFormats::Info &row : TraceFormats::Table)
            if (row.menuPosition > 0)
                r.append(&row);
        std::sort(r.begin(), r.end(), [](const TraceFormats::Info *a, const TraceFormats::Info *b) {
            return a->menuPosition < b->menuPosition;
        });
        return r;
    }();
    return rows;
}

} // namespace

const bool &allTracesTriggerValue()
{
    return g_allTracesTrigger;
}

Profile::NumProfileUnitType unitTypeForFormat(int format)
{
    const TraceFormats::Info *row = TraceFormats::find(format);
    // A format without a table row falls through to UnitNone, like one whose editor unit is
    // neither of these two.
    if (row && row->editorUnit == TraceFormats::Unit::Db)
        return Profile::UnitDb;
    if (row && row->editorUnit == TraceFormats::Unit::Degree)
        return Profile::UnitDegree;
    return Profile::UnitNone;
}

void applyScaleRange(Profile::NumProfile<double> *profile, int format)
{
    if (!profile)
        return;
    // A decibel scale is kept above zero by its 0.01 minimum. Other formats are left practically
    // unbounded; lowest() is the most negative double, whereas min() would be the smallest
    // positive one and shut out negative values.
    if (TraceManager::isDecibelFormat(format)) {
        profile->setMinimum(0.01);
        profile->setMaximum(100.0);
    } else {
        profile->setMinimum(std::numeric_limits<double>::lowest());
        profile->setMaximum(std::numeric_limits<double>::max());
    }
}

void applyRefLevelRange(Profile::NumProfile<double> *profile, int format)
{
    if (!profile)
        return;
    // Unlike the scale, a decibel reference level may be zero or negative, so its range is
    // symmetric.
    if (TraceManager::isDecibelFormat(format)) {
        profile->setMinimum(-500.0);
        profile->setMaximum(500.0);
    } else {
        profile->setMinimum(std::numeric_limits<double>::lowest());
        profile->setMaximum(std::numeric_limits<double>::max());
    }
}

FormatChoices traceFormatChoices(VnaAsyncConfigurator::SParam sParam, const TraceManager::TraceInfo *trace)
{
    using TM = TraceManager;
    const bool reflection = VnaRecords::isReflection(sParam);
    FormatChoices list;
    // With TDR on, the ordinary table is not consulted at all. In LOWPASS mode a reflection such
    // as S11 gets four choices and a transmission such as S21 three, without impedance; in other
    // modes both get just the two impulse formats.
    if (trace && trace->tdrEnabled) {
        list.append({TM::FormatTdrImpulseDb, QObject::tr("Impulse (dB)")});
        list.append({TM::FormatTdrImpulseLinear, QObject::tr("Impulse (Linear)")});
        if (trace->tdr.mode == QLatin1String("LOWPASS")) {
            list.append({TM::FormatTdrStep,
                         reflection ? QObject::tr("Reflection Step") : QObject::tr("Transmission Step")});
            if (reflection)
                list.append({TM::FormatTdrImpedance, QObject::tr("Impedance (Ohm)")});
        }
        return list;
    }
    for (const TraceFormats::Info *row : ordinaryMenuRows()) {
        if (row->reflectionOnly && !reflection)
            continue;
        // Without a trace the sweep type is unknown, so formats that need a frequency sweep are
        // left out.
        if (row->frequencyOnly && !(trace && trace->sweepType == TM::Frequency))
            continue;
        list.append({row->format, TraceLabels::formatName(row->format)});
    }
    return list;
}

FormatChoices traceFormatChoicesKeeping(VnaAsyncConfigurator::SParam sParam,
                                        const TraceManager::TraceInfo *trace,
                                        TraceManager::TraceDataFormat current)
{
    FormatChoices list = traceFormatChoices(sParam, trace);
    for (const auto &entry : list) {
        if (entry.first == current)
            return list;
    }
    // Added at the end, so the regular choices keep their menu positions.
    list.append({current, TraceLabels::formatName(current)});
    return list;
}

// --- TraceRowProfile

TraceRowProfile::TraceRowProfile(RectangularDisplay *d, int id) : display(d), traceId(id)
{
    enabledProfile = new Profile::Profile<bool>(
        [this](const bool &v) {
            // The entered state is cached first and not read back; if the model ends up with
            // another one, the next refresh corrects it.
            enabled = v;
            if (TraceManager *tm = traceManager())
                tm->setTraceEnabled(traceId, v);
        },
        [this] { return enabled; });

    // The menu lists the ports' pairs row by row: S11, S12, S21, S22.
    QMap<SParam, QString> sParams;
    // QMap iterates in key order, not insertion order, so the menu order is carried by this
    // separate list and set through setEntries below.
    QList<QPair<SParam, QString>> sParamEntries;
    for (SParam s : {SParam::S11, SParam::S12, SParam::S21, SParam::S22}) {
        sParams.insert(s, sParamName(s));
        sParamEntries.append({s, sParamName(s)});
    }
    sParamProfile = new Profile::EnumProfile<SParam>([this](const SParam &v) { onSParamSet(v); },
                                                     [this] { return sParam; }, sParams);
    sParamProfile->setEntries(sParamEntries);

    // A starting set in key order. formatShown begins as false, so the first refresh that reaches
    // the model replaces it with the list that fits the trace.
    QMap<Format, QString> formats;
    for (const TraceFormats::Info *row : ordinaryMenuRows())
        formats.insert(row->format, TraceLabels::formatName(row->format));
    formatProfile = new Profile::EnumProfile<Format>([this](const Format &v) { onFormatSet(v); },
                                                     [this] { return format; }, formats);

    scaleProfile = new Profile::NumProfile<double>(
        [this](const double &v) {
            TraceManager *tm = traceManager();
            // The value is read back, so the cache holds what the model stored. A refused edit
            // leaves the former scale in place; the reference level below works the same way.
            if (tm && tm->setScale(traceId, v))
                scale = tm->scale(traceId);
        },
        [this] { return scale; });
    // A starting unit; refreshTraceRow replaces it where it differs from the unit of the trace's
    // format.
    scaleProfile->setUnitType(Profile::NumProfileUnitType(13));
    scaleProfile->setDecimals(2);
    applyScaleRange(scaleProfile, format);

    refLevelProfile = new Profile::NumProfile<double>(
        [this](const double &v) {
            TraceManager *tm = traceManager();
            if (tm && tm->setRefLevel(traceId, v))
                refLevel = tm->refLevel(traceId);
        },
        [this] { return refLevel; });
    refLevelProfile->setUnitType(Profile::NumProfileUnitType(13));
    refLevelProfile->setDecimals(2);
    applyRefLevelRange(refLevelProfile, format);

    refPosProfile = new Profile::NumProfile<double>(
        [this](const double &v) {
            refPos = v;
            if (TraceManager *tm = traceManager())
                tm->setRefPosDiv(traceId, v);
        },
        [this] { return refPos; });
    refPosProfile->setUnitType(Profile::NumProfileUnitType(0));
    refPosProfile->setDecimals(1);
    refPosProfile->setMaximum(10.0);
    refPosProfile->setMinimum(0.0);

    autoscaleProfile = new Profile::Profile<bool>(
        [this](const bool &) {
            // The value written is ignored: the write itself is the trigger.
            if (TraceManager *tm = traceManager())
                tm->autoscaleTrace(traceId);
        },
        [] { return allTracesTriggerValue(); });
}

TraceRowProfile::~TraceRowProfile()
{
    // The row owns its profiles, which is why copying is deleted in the header. Their callbacks
    // capture this row, so they must not be used after it.
    delete enabledProfile;
    delete sParamProfile;
    delete formatProfile;
    delete scaleProfile;
    delete refLevelProfile;
    delete refPosProfile;
    delete autoscaleProfile;
}

TraceManager *TraceRowProfile::traceManager() const
{
    // The QPointer turns null when the display is destroyed, so callers have to check the result
    // every time.
    return display ? display.data()->traceManager() : nullptr;
}

void TraceRowProfile::onSParamSet(SParam v)
{
    // Cleared before the model is asked, so that the next refresh tells the widgets the real value
    // even if the choice is refused and nothing else has changed.
    formatShown = false;
    TraceManager *tm = traceManager();
    if (!tm || !tm->setTraceSParam(traceId, v))
        return;
    // The format is read back as well, because the model may change it along with the S-parameter.
    // The choices and ranges below depend on both, so they come after these reads.
    sParam = tm->traceSParam(traceId);
    format = tm->traceFormat(traceId);
    if (formatProfile)
        formatProfile->setEntries(traceFormatChoicesKeeping(sParam, tm->findTrace(traceId), format));
    applyScaleRange(scaleProfile, format);
    applyRefLevelRange(refLevelProfile, format);
}

void TraceRowProfile::onFormatSet(Format v)
{
    formatShown = false; // a refused choice is put back at the next refresh
    TraceManager *tm = traceManager();
    if (!tm || !tm->setTraceDisplayFormat(traceId, v))
        return;
    format = tm->traceFormat(traceId);
    applyScaleRange(scaleProfile, format);
    applyRefLevelRange(refLevelProfile, format);
}

void refreshTraceRow(TraceRowProfile &r)
{
    TraceManager *tm = r.traceManager();
    if (!tm)
        return;
    const int id = r.traceId;
    const bool e = tm->isTraceEnabled(id);
    if (e != r.enabled) {
        // The cache is updated before the signal, because listeners read the value through the
        // profile's getter and would otherwise get the old one. The blocks below keep the same
        // order.
        r.enabled = e;
        r.enabledProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    }
    const auto s = tm->traceSParam(id);
    if (s != r.sParam) {
        r.sParam = s;
        r.sParamProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    }
    r.format = tm->traceFormat(id);
    // The choices' names go through the translation table: built again only when the list or
    // the value it shows can differ.
    const TraceManager::TraceInfo *info = tm->findTrace(id);
    // A snapshot of the inputs to the format list. Anything new that affects the choices or their
    // names has to be added here and to operator==, or the menu goes stale.
    TraceRowProfile::FormatInputs formatInputs;
    formatInputs.traceId = id;
    formatInputs.sParam = r.sParam;
    formatInputs.format = r.format;
    // Needed because a missing trace fills the fields below with defaults that a real trace could
    // have too.
    formatInputs.hasTrace = info != nullptr;
    formatInputs.tdrEnabled = info && info->tdrEnabled;
    formatInputs.tdrMode = info ? info->tdr.mode : QString();
    formatInputs.sweepType = info ? int(info->sweepType) : 0;
    // A changed translator revision makes the snapshot differ, so the names are rebuilt in the new
    // language.
    formatInputs.language = Utils::Translator::instance()->revision();
    if (!r.formatShown || !(formatInputs == r.shownFormat)) {
        r.formatProfile->setEntries(traceFormatChoicesKeeping(r.sParam, info, r.format));
        r.formatProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
        r.shownFormat = formatInputs;
        r.formatShown = true;
    }

    // The ranges follow the format and are set before the values, so a listener told of a new
    // scale or level already finds the matching limits.
    applyScaleRange(r.scaleProfile, r.format);
    applyRefLevelRange(r.refLevelProfile, r.format);

    const double scale = tm->scale(id);
    if (changedBeyond(scale, r.scale)) {
        r.scale = scale;
        r.scaleProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    }
    const double level = tm->refLevel(id);
    if (changedBeyond(level, r.refLevel)) {
        r.refLevel = level;
        r.refLevelProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    }
    const double pos = tm->refPosDiv(id);
    if (changedBeyond(pos, r.refPos)) {
        r.refPos = pos;
        r.refPosProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    }

    const Profile::NumProfileUnitType unit = unitTypeForFormat(r.format);
    // A change of unit is signalled even when the number stayed the same, since the widget's text
    // depends on both.
    if (r.scaleProfile->unitType != unit) {
        r.scaleProfile->setUnitType(unit);
        r.scaleProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    }

    // A memory trace keeps its S-parameter locked while its format stays editable. Smith formats
    // switch off scale, reference level, reference position and autoscale, and a disabled trace
    // locks everything but the enable switch.
    const bool memory = tm->memoryTraceIds().contains(id);
    const bool smith = TraceManager::isSmithFormat(r.format);
    r.sParamProfile->setEnable(e && !memory);
    r.formatProfile->setEnable(e);
    r.scaleProfile->setEnable(e && !smith);
    r.refLevelProfile->setEnable(e && !smith);
    r.refPosProfile->setEnable(e && !smith);
    r.autoscaleProfile->setEnable(e && !smith);

    if (r.refLevelProfile->unitType != unit) {
        r.refLevelProfile->setUnitType(unit);
        r.refLevelProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    }
}

// --- RectangularProfile

RectangularProfile::RectangularProfile(RectangularDisplay *display, PlotScaleActions *manager)
    : QObject(display), m_display(display), m_scaleActions(manager),
      m_scaleActionsGuard(dynamic_cast<QObject *>(manager))
{
    if (display && display->traceManager()) {
        // Makes one row for each trace id known at this moment; refresh() updates these rows but
        // adds or removes none. Without a display or trace manager the list stays empty.
        for (int id : display->traceManager()->traceIds())
            traceRows.append(new TraceRowProfile(display, id));
    }
    autoscaleAllProfile = new Profile::Profile<bool>(
        [this](const bool &) {
            if (PlotScaleActions *actions = scaleActions())
                actions->autoscaleAllPlots();
        },
        [] { return allTracesTriggerValue(); });
    defaultScaleAllProfile = new Profile::Profile<bool>(
        [this](const bool &) {
            if (PlotScaleActions *actions = scaleActions())
                actions->resetAllPlotScales();
        },
        [] { return allTracesTriggerValue(); });
    const QMap<int, QString> exports = {
        {0, QObject::tr("Image")}, {1, QObject::tr("S2P")}, {2, QObject::tr("CSV")}};
    exportProfile = new Profile::EnumProfile<int>(
        [this](const int &v) {
            // The menu may outlive the display, so the guard is checked on every choice. An image
            // is exported by the display itself, while the S2P and CSV choices are passed on as
            // its signals.
            if (!m_display)
                return;
            if (v == 0)
                m_display->exportImage();
            else if (v == 1)
                emit m_display->exportSnPRequested();
            else if (v == 2)
                emit m_display->exportCsvRequested();
        },
        [] { return g_exportNone; }, exports);
}

RectangularProfile::~RectangularProfile()
{
    // qDeleteAll frees the rows but leaves their pointers in the list, hence the clear().
    qDeleteAll(traceRows);
    traceRows.clear();
    delete autoscaleAllProfile;
    delete defaultScaleAllProfile;
    delete exportProfile;
}

RectangularDisplay *RectangularProfile::display() const
{
    return m_display.data();
}

PlotScaleActions *RectangularProfile::scaleActions() const
{
    // The guard is also null when the manager passed in is null or not a QObject; the two scale
    // triggers then do nothing.
    return m_scaleActionsGuard ? m_scaleActions : nullptr;
}

void RectangularProfile::refresh()
{
    for (TraceRowProfile *row : traceRows)
        refreshTraceRow(*row);
}
