#include "traces/tracelabels.h"

#include "traces/tracemanager.h"

QString TraceLabels::formatName(int format)
{
    switch (format) {
    case 0:
        return tr("Mag (dB)");
    case 1:
        return tr("Mag (Lin)");
    case 2:
        return tr("Phase (\u00b0)");
    case 3:
        return tr("Phase (rad)");
    case 4:
        return tr("Unwrap Phase(\u00b0)");
    case 5:
        return tr("Real");
    case 6:
        return tr("Imaginary");
    case 7:
        return tr("SWR");
    case 8:
        return tr("Return Loss (dB)");
    case 9:
        return tr("Smith(R+jX)");
    case 10:
        return tr("Smith(G+jB)");
    case 11:
        return tr("Smith(Lin/Ph)");
    case 12:
        return tr("Smith(Log/Ph)");
    case 13:
        return tr("Smith(Re/Im)");
    case 14:
        return tr("Polar");
    case 15:
        return tr("Impulse (dB)");
    case 16:
        return tr("Impulse (Linear)");
    case 17:
        return tr("Step Response");
    case 18:
        return tr("Impedance (Ohm)");
    case 19:
        return tr("Group Delay (ns)");
    default:
        return QStringLiteral("Unknown");
    }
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
    const int position = manager->memoryTraceIds().indexOf(id) + 1;
    return QStringLiteral("[M]T%1").arg(position);
}

QString TraceLabels::formatValueWithUnit(double value, int format)
{
    switch (format) {
    case 0:
    case 8:
    case 15:
        return QString::number(value, 'f', 1) + QStringLiteral(" dB");
    case 1:
    case 5:
    case 6:
    case 16:
    case 17:
        return QString::number(value, 'f', 3);
    case 2:
    case 4:
        return QString::number(value, 'f', 1) + QString::fromUtf8(" \u00b0");
    case 3:
        return QString::number(value, 'f', 3) + QStringLiteral(" rad");
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
        return QString::fromUtf8("\u2014");
    case 18:
        return QString::number(value, 'f', 3) + QStringLiteral(" Ohm");
    case 19:
        return QString::number(value, 'f', 3) + QStringLiteral(" ns");
    default:
        return QString::number(value, 'f', 2);
    }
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
