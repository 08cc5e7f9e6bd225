#ifndef LUMETRA_MAINWINDOW_SCPICLIENTUICOORDINATOR_H
#define LUMETRA_MAINWINDOW_SCPICLIENTUICOORDINATOR_H

#include <QString>

// What the window takes part in when a preset, a setup save or a setup load runs, whether an
// outside SCPI client or the user asked. Called on the GUI thread. Paths given to saveSetup and
// loadSetup come from a remote client and are confined to the setups folder.
class ScpiClientUiCoordinator
{
public:
    virtual ~ScpiClientUiCoordinator();
    virtual bool beginPreset() = 0;
    virtual void finishPreset(bool success) = 0;
    virtual void cancelPreset() = 0;
    virtual bool saveSetup(const QString &path) = 0;
    virtual bool loadSetup(const QString &path) = 0;
};

#endif
