#ifndef LUMETRA_UTILS_GUICONTEXT_H
#define LUMETRA_UTILS_GUICONTEXT_H

#include "utils/utils_export.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace Utils {

// Process-wide state of the GUI that several libraries read: the main window, the dark flag
// and the pixel-unit flag. GUI thread only.
class UTILS_EXPORT GUIContext : public QObject
{
    Q_OBJECT
public:
    static GUIContext *instance();

    bool getIsDarkTheme() const;
    // Emits darkThemeChanged only on a real change.
    void setIsDarkTheme(bool dark);

    QWidget *mainWindow() const;
    void setMainWindow(QWidget *window);

    bool getIsPx() const;
    void setIsPx(bool px);

signals:
    void darkThemeChanged(bool dark);

private:
    GUIContext() = default;

    bool m_dark = false;
    bool m_px = true;
    QPointer<QWidget> m_mainWindow;
};

} // namespace Utils

#endif
