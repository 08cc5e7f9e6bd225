#ifndef LUMETRA_TESTS_WINDOWTESTSUPPORT_H
#define LUMETRA_TESTS_WINDOWTESTSUPPORT_H

// For tests that build the main window (they link the application library).

#include "lookwalk.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/theme/thememanager.h"
#include "runtime/externalprocessmanager.h"
#include "runtime/instancecontext.h"
#include "runtime/settingsfiles.h"
#include "testpaths.h"

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QTest>
#include <QWidget>
#include <memory>

// The instance root in a temporary folder, the settings file from the defaults, the simulated
// server as the program the window starts, style sheets and language files as installed.
inline bool prepareWindowTestRoot(const QString &root, QString *error)
{
    TestPaths::useInstalledConfiguration();
    InstanceContext::setRootDirectoryOverride(root);
    if (!InstanceContext::initialize(QString(), QString(), error))
        return false;
    if (!initializeSettingsFile(QCoreApplication::applicationDirPath(), defaultSettingsResourcePath(), error))
        return false;
    setServerProgramPathOverride(TestPaths::tessoradExecutable());
    return true;
}

// The window tests' instance: the root as prepareWindowTestRoot makes it, with the simulated Z38
// "SIM0001" as its device.
inline bool prepareSimulatedDeviceRoot(const QString &root, QString *error)
{
    return prepareWindowTestRoot(root, error) &&
           InstanceContext::switchDevice(QStringLiteral("SIM0001"), QStringLiteral("Corvane Z38"), error);
}

// Leaves the device and releases what the instance holds, at the end of a test case.
inline void releaseSimulatedDevice()
{
    InstanceContext::switchDevice(QString(), QString());
    InstanceContext::releaseAll();
}

// The simulated server of the instance context's device, started on a free port as the program
// starts it before the window; null, with the reason in *error, where it does not come up.
inline std::unique_ptr<ExternalProcessManager> startInstanceServer(QString *error)
{
    auto manager = std::make_unique<ExternalProcessManager>();
    manager->setDeviceIdentity(InstanceContext::deviceSerial(), InstanceContext::deviceDriver());
    if (!manager->startServer(QStringLiteral("127.0.0.1"), 0, 500)) {
        *error = manager->lastError();
        return nullptr;
    }
    return manager;
}

// The keypad the last press of a bound button opened.
inline Controls::TouchNumKeyboard *openKeypad()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *keypad = qobject_cast<Controls::TouchNumKeyboard *>(widget))
            if (keypad->isVisible())
                return keypad;
    return nullptr;
}

inline void sendKey(QObject *receiver, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(receiver, &press);
}

// A table row for each interface language in each theme, tagged "en, dark", "zh, light", ...
inline void addLanguageThemeRows()
{
    addLookRows(LookRowNames::Short);
}

#endif
