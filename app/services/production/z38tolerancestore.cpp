/*
 * Keeps the Z38 tolerances in the application settings file, one key per item index, with loading
 * and saving sharing one key function. Loading lays the stored values over the defaults, and both
 * directions put the whole set through validateZ38Tolerances.
 */
#include "production/z38tolerancestore.h"

#include "production/z38evaluation.h"
#include "runtime/settingkey.h"
#include "runtime/settingsfiles.h"

#include <QCoreApplication>
#include <limits>

bool loadZ38Tolerances(Z38ToleranceSet *tolerances, QString *error)
{
    Z38ToleranceSet values = defaultZ38Tolerances();
    const SettingsFile settings(applicationSettingsFilePath());
    for (int i = 0; i < Z38ItemCount; ++i) {
        const QString key = z38ToleranceKey(i);
        // An absent key keeps its default, so an empty settings file yields the default set.
        if (!settings.contains(key))
            continue;
        bool ok = false;
        const double value = settings.value(key).toDouble(&ok);
        // NaN marks an entry that does not parse; falling back to the default would hide it from
        // the caller.
        values[size_t(i)] = ok ? value : std::numeric_limits<double>::quiet_NaN();
    }
    if (tolerances)
        *tolerances = values;
    if (settings.status() != QSettings::NoError) {
        if (error)
            *error = QCoreApplication::translate("Z38Test", "Unable to read Z38 Test tolerance settings");
        return false;
    }
    return validateZ38Tolerances(values, error);
}

bool saveZ38Tolerances(const Z38ToleranceSet &tolerances, QString *error)
{
    if (!validateZ38Tolerances(tolerances, error))
        return false;
    SettingsFile settings(applicationSettingsFilePath());
    for (int i = 0; i < Z38ItemCount; ++i)
        settings.setValue(z38ToleranceKey(i), tolerances[size_t(i)]);
    // Pushes the values out to the file now, so the status read next also covers a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        if (error)
            *error = QCoreApplication::translate("Z38Test", "Unable to save Z38 Test tolerance settings");
        return false;
    }
    return true;
}
