#ifndef LUMETRA_MAINWINDOW_TITLEBAR_H
#define LUMETRA_MAINWINDOW_TITLEBAR_H

#include <QList>
#include <QPointer>
#include <QWidget>

class MainWindow;
class QAction;
class QActionGroup;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
namespace Controls {
class MaxMinCloseWidget;
}
namespace PropertySystem {
class IProperty;
}

// Takes the place of the system title bar and menu bar of the frameless main window.
class TitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit TitleBar(MainWindow *mainWindow);
    ~TitleBar() override;

    void setQuickSettingsChecked(bool checked);
    QList<QWidget *> hitTestVisibleWidgets() const;

    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *systemMenu() const { return m_systemMenu; }
    QList<QAction *> languageActions() const { return m_languageActions; }

    // Language, theme and start-up choices (written at once, effective at the next start).
    static QStringList languageMenuEntries(const QStringList &languages, const QString &releaseLanguage);
    static bool persistLanguage(const QString &language);
    static bool persistTheme(bool dark);
    static void storeStartupMode(int mode, const QString &userPath);
    static int storedStartupMode();

    // Padding of the text buttons for an interface language.
    static int buttonPadding(const QString &language);
    QList<QAction *> startupActions() const { return m_startupActions; }

signals:
    // File > Start Settings > Latest Settings was chosen: this session is the one to keep.
    void latestSettingsChosen();

protected:
    // The window has no system frame: the bar moves it and a double click maximizes it.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void buildForm();
    void buildMenus();
    void refreshThemeIcons();
    void updateButtonWidths();
    void updateEditingEnabled();
    void applyRunState(bool running);
    void onSingleSweepChanged(bool enabled);
    void setContinueRunning(bool running);
    void onContinueClicked();
    void toggleRun();
    void buildLanguageMenu();
    void syncLanguageActions();
    void onLanguageActionTriggered(QAction *action);
    void onThemeActionTriggered(QAction *action);
    void syncThemeActions();
    void syncStartupActions(int mode);
    void chooseUserStartupFile();

    MainWindow *m_mainWindow;
    bool m_sweepRunning = false;
    quint64 m_pendingTriggerGeneration = 0;

    QHBoxLayout *m_layout = nullptr;
    QLabel *m_iconLabel = nullptr;
    QPushButton *m_fileBtn = nullptr;
    QPushButton *m_sysBtn = nullptr;
    QPushButton *m_btnReset = nullptr;
    QPushButton *m_btnSingle = nullptr;
    QPushButton *m_btnContinue = nullptr;
    QPushButton *m_btnQuick = nullptr;
    QPushButton *m_screenShotBtn = nullptr;
    QPushButton *m_btnHide = nullptr; // hides the right panel (MainWindow::hideRightPanel)
    QFrame *m_line = nullptr;
    QFrame *m_line2 = nullptr;
    Controls::MaxMinCloseWidget *m_windowControls = nullptr;

    QMenu *m_fileMenu = nullptr;
    QMenu *m_systemMenu = nullptr;
    QAction *m_openPresetAction = nullptr;
    QActionGroup *m_startupGroup = nullptr;
    QList<QAction *> m_startupActions;
    QActionGroup *m_languageGroup = nullptr;
    QList<QAction *> m_languageActions;
    QActionGroup *m_themeGroup = nullptr;
    QAction *m_darkTheme = nullptr;
    QAction *m_lightTheme = nullptr;
    QPointer<PropertySystem::IProperty> m_sweepRunningProperty;
};

#endif
