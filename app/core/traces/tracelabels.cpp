/*
 * Turns trace ids, format numbers and S-parameters into display text. Format captions, units and
 * decimals come from the TraceFormats table, while trace labels are worked out from the manager's
 * current traces. Unknown ids give an empty string.
 */
#include "traces/tracelabels.h"

#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"

QString TraceLabels::formatName(int format)
{
    return TraceFormats::caption(format);
}

QString TraceLabels::traceLabel(const TraceManager *manager, int id)
{
    if (!manager || id < 1)
        return QString();
    const TraceManager::TraceInfo *info = manager->findTrace(id);
    if (!info)
        return QString();
    if (!info->isMemory)
        return QStringLiteral("T%1").arg(id);
    if (info->sourceTraceId >= 1)
        return QStringLiteral("[M]T%1").arg(info->sourceTraceId);
    // A memory without a source is numbered by its place among all memories: with memory ids 3 and
    // 6, in that order, id 6 reads "[M]T2".
    const int position = manager->memoryTraceIds().indexOf(id) + 1;
    return QStringLiteral("[M]T%1").arg(position);
}

QString TraceLabels::formatValueWithUnit(double value, int format)
{
    const TraceFormats::Info *row = TraceFormats::find(format);
    if (!row)
        return QString::number(value, 'f', 2);
    // Smith and polar points are complex, so one number with a unit cannot express them; a dash is
    // shown.
    if (row->family == TraceFormats::Family::Smith || row->family == TraceFormats::Family::Polar)
        return QString::fromUtf8("\u2014");
    const QString unit = TraceFormats::unitText(row->unit);
    const QString number = QString::number(value, 'f', row->decimals);
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

QString sParamName(VnaRecords::SParam sParam)
{
    const char *name = VnaRecords::sParamText(sParam);
    return name ? QString::fromLatin1(name) : QString();
}

VnaRecords::SParam sParamFromString(const QString &text, bool *ok)
{
    VnaRecords::SParam result = VnaRecords::SParam::S11;
    const bool matched = VnaRecords::sParamFromText(text, &result);
    if (ok)
        *ok = matched;
    return result;
}
