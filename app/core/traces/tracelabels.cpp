#include "traces/tracelabels.h"

#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"

QString TraceTableModel::formatName(int format)
{
    return TraceFormats::caption(format);
}

QString TraceTableModel::traceLabel(const TraceManager *manager, int id)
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
    const int position = manager->memoryTraceIds().indexOf(id) + 1;
    return QStringLiteral("[M]T%1").arg(position);
}

QString TraceTableModel::formatValueWithUnit(double value, int format)
{
    const TraceFormats::Info *row = TraceFormats::find(format);
    if (!row)
        return QString::number(value, 'f', 2);
    if (row->family == TraceFormats::Family::Smith || row->family == TraceFormats::Family::Polar)
        return QString::fromUtf8("\u2014");
    const QString unit = TraceFormats::unitText(row->unit);
    const QString number = QString::number(value, 'f', row->decimals);
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

QString sParamName(VnaRecords::SParam sParam)
{
    using SParam = VnaRecords::SParam;
    switch (sParam) {
    case SParam::S11:
        return QStringLiteral("S11");
    case SParam::S22:
        return QStringLiteral("S22");
    case SParam::S21:
        return QStringLiteral("S21");
    case SParam::S12:
        return QStringLiteral("S12");
    }
    return QString();
}

VnaRecords::SParam sParamFromString(const QString &text, bool *ok)
{
    using SParam = VnaRecords::SParam;
    bool matched = true;
    SParam result = SParam::S11;
    if (text == QLatin1String("S11"))
        result = SParam::S11;
    else if (text == QLatin1String("S21"))
        result = SParam::S21;
    else if (text == QLatin1String("S12"))
        result = SParam::S12;
    else if (text == QLatin1String("S22"))
        result = SParam::S22;
    else
        matched = false;
    if (ok)
        *ok = matched;
    return result;
}
