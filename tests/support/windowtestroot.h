#ifndef LUMETRA_TESTS_WINDOWTESTROOT_H
#define LUMETRA_TESTS_WINDOWTESTROOT_H

// For tests that build the main window (they link the application library): the instance root
// in a temporary folder, the settings file from the defaults, the simulated server as the
// program the window starts.

#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "testpaths.h"

#include <QCoreApplication>
#include <QString>

inline bool prepareWindowTestRoot(const QString &root, QString *error)
{
    InstanceContext::setRootDirectoryOverride(root);
    if (!InstanceContext::initialize(QString(), QString(), error))
        return false;
    if (!initializeSettingsFile(QCoreApplication::applicationDirPath(), defaultSettingsResourcePath(), error))
        return false;
    setServerProgramPathOverride(TestPaths::tessoradExecutable());
    return true;
}

#endif
