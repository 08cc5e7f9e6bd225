/*
 * Holds the shared GUI state in a function-local static, created by the first instance() call; of
 * its setters, only the dark flag's emits a signal.
 */
#include "utils/guicontext.h"

#include <QWidget>

namespace Utils {

GUIContext *GUIContext::instance()
{
    static GUIContext context;
    return &context;
}

bool GUIContext::getIsDarkTheme() const
{
    return m_dark;
}

void GUIContext::setIsDarkTheme(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkThemeChanged(dark);
}

QWidget *GUIContext::mainWindow() const
{
    // Null once the window is destroyed, since QPointer tracks it.
    return m_mainWindow.data();
}

void GUIContext::setMainWindow(QWidget *window)
{
    m_mainWindow = window;
}

bool GUIContext::getIsPx() const
{
    return m_px;
}

void GUIContext::setIsPx(bool px)
{
    m_px = px;
}

} // namespace Utils
