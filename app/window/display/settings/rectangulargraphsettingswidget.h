/*
 * Declares a settings page that hides its controls in a private form, so that profiles reach them
 * through the constructor, the bind functions and setLayoutProfile.
 */
#ifndef LUMETRA_DISPLAY_RECTANGULARGRAPHSETTINGSWIDGET_H
#define LUMETRA_DISPLAY_RECTANGULARGRAPHSETTINGSWIDGET_H

#include <graph/tabletsettingswidget.h>
#include <memory>
#include <profilevalues/numprofile.h>
#include <profilevalues/profile.h>

class RectangularProfile;

namespace Graph {
class LayoutManagerProifle;
}

// The graph page of one rectangular plot: clear all markers, export, the smoothing switches
// that all plots share and the plot-area layout.
class RectangularGraphSettingsWidget : public Graph::TabletSettingsWidget
{
    Q_OBJECT
public:
    explicit RectangularGraphSettingsWidget(RectangularProfile *profile, QWidget *parent = nullptr);
    ~RectangularGraphSettingsWidget() override;

    void bindSmoothing(Profile::Profile<bool> *profile);
    void bindWeightedSmoothing(Profile::Profile<bool> *profile);
    void bindPchipSmoothing(Profile::Profile<bool> *profile);
    void bindSmoothingAperture(Profile::NumProfile<double> *profile);
    void setLayoutProfile(Graph::LayoutManagerProifle *layoutProfile);
    void applyTheme(bool dark);
    void updateLayoutIconSize();

signals:
    // The bool matches QPushButton::clicked, so the button's signal is connected straight to this
    // one.
    void clearMarkersRequest(bool checked = false);

private:
    struct Form;
    // Form is incomplete here, so the destructor has to be defined in the .cpp, where unique_ptr
    // sees the full type.
    std::unique_ptr<Form> m_form;
    // Borrowed: the page does not delete it.
    RectangularProfile *m_profile;
};

#endif
