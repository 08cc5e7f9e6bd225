/*
 * Builds the profile keys of one plot's trace: plot "A" and trace 2 give "A/Trace2/Format", with
 * an empty default.
 */
#include "runtime/windowsettings.h"

namespace WindowSettings {

SettingKey<QString> plotTraceFormat(const QString &plot, int trace)
{
    return {QStringLiteral("%1/Trace%2/Format").arg(plot).arg(trace), QString(), SettingsFileKind::Profile};
}

SettingKey<QString> plotTraceSParam(const QString &plot, int trace)
{
    return {QStringLiteral("%1/Trace%2/SParam").arg(plot).arg(trace), QString(), SettingsFileKind::Profile};
}

} // namespace WindowSettings
