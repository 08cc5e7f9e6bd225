#ifndef PRESENTATION_WIDGETS_DISPLAYPANEL_H
#define PRESENTATION_WIDGETS_DISPLAYPANEL_H

#include "presentation/presentation_export.h"

#include <QWidget>
#include <memory>

namespace Graph {
class LayoutManagerProifle;
}

// One icon combo box that chooses the plot-area layout through the layout profile.
class PRESENTATION_EXPORT DisplayPanel : public QWidget
{
    Q_OBJECT
public:
    DisplayPanel(Graph::LayoutManagerProifle *layoutManagerProfile, QWidget *parent = nullptr);
    ~DisplayPanel() override;

private slots:
    void updateThemeIcons(bool dark);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
