#ifndef LUMETRA_MAINWINDOW_MENUCONTAINER_H
#define LUMETRA_MAINWINDOW_MENUCONTAINER_H

#include "controls/rightpanel.h"

class MainWindow;

// The right-hand side menu: creates every side page once, in a fixed order, and wires it to the
// main window. Pages of subsystems that are not built yet are absent, not stood in for.
class MenuContainer : public Controls::RightPanel
{
    Q_OBJECT
public:
    explicit MenuContainer(MainWindow *mainWindow);

    // The production-test pages do not exist yet: no test can run.
    bool isProductionTestRunning() const;
    void cancelProductionTests();
    void stopProductionTests();

signals:
    void z38TestFinished(bool environmentRestored);

private:
    void buildMenu();

    MainWindow *m_mainWindow;
};

#endif
