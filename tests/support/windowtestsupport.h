#ifndef LUMETRA_TESTS_WINDOWTESTSUPPORT_H
#define LUMETRA_TESTS_WINDOWTESTSUPPORT_H

// For tests that build the main window (they link the application library).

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

// The instance root in a temporary folder, the settings file from the defaults, the simulated
// server as the program the window starts.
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

// A table row for each interface language in each theme: the columns "language" (the name the
// translator knows) and "theme" (a Controls::ThemeManager::Theme), tagged "en, dark", "zh, light", ...
inline void addLanguageThemeRows()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    const QString chinese = QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87(\xe5\x85\xa8)");
    for (const QString &language : {QStringLiteral("English"), chinese})
        for (const int theme : {int(Controls::ThemeManager::Dark), int(Controls::ThemeManager::Light)})
            QTest::addRow("%s, %s", language == chinese ? "zh" : "en",
                          theme == Controls::ThemeManager::Dark ? "dark" : "light")
                << language << theme;
}

#endif
