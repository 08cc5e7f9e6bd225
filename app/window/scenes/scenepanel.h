#ifndef LUMETRA_MAINWINDOW_SCENEPANEL_H
#define LUMETRA_MAINWINDOW_SCENEPANEL_H

#include "presentation/widgets/draggableframelessdialog.h"
#include "scenes/scenepreset.h"

#include <QList>
#include <QWidget>

class QPushButton;

// The grid of scene buttons on the quick settings page; it only reports what was pressed.
class ScenePanel : public QWidget
{
    Q_OBJECT
public:
    explicit ScenePanel(QWidget *parent = nullptr);
    // The same panel over a given list (tests and callers that already hold the list).
    ScenePanel(const QList<ScenePreset> &presets, QWidget *parent);

    QPushButton *restoreButton() const { return m_restoreButton; }
    QList<ScenePreset> presets() const { return m_presets; }

    // A touch button whose caption lines are labels "nameLabel", "valueLabel", ...
    static QPushButton *makeSceneButton(const QString &caption, QWidget *parent);

public slots:
    void setRestoreAvailable(bool available);

signals:
    void sceneRequested(const QString &sceneId);
    void restoreRequested();

private:
    void build();

    QList<ScenePreset> m_presets;
    QPushButton *m_restoreButton = nullptr;
};

// Confirms a scene plan before it is applied; Accepted means apply.
class ApplySceneDialog : public Controls::DraggableFramelessDialog
{
    Q_OBJECT
public:
    explicit ApplySceneDialog(const ScenePlan &plan, QWidget *parent = nullptr);
};

#endif
