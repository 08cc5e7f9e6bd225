/*
 * Builds a small panel with one layout selector at the top and keeps the selector's icons in step
 * with the application theme. The constructor sets the icons for the current theme, then binds the
 * selector to the layout profile, and last subscribes to theme changes, which run the same icon
 * update.
 */
#include "presentation/widgets/displaypanel.h"

#include "graph/layoutmanager.h"
#include "graph/layoutmanagerprofile.h"
#include "profile/tabletcombobox.h"
#include "profilevalues/profileadapters.h"
#include "utils/guicontext.h"

#include <QCoreApplication>
#include <QSpacerItem>
#include <QVBoxLayout>

struct DisplayPanel::Private
{
    QVBoxLayout *verticalLayout = nullptr;
    Profile::TabletComboBox2 *layoutSelectEdit = nullptr;
};

DisplayPanel::DisplayPanel(Graph::LayoutManagerProifle *layoutManagerProfile, QWidget *parent)
    : QWidget(parent), d(new Private)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DisplayPanel"));
    resize(205, 499);
    QWidget::setWindowTitle(QCoreApplication::translate("DisplayPanel", "Form"));
    d->verticalLayout = new QVBoxLayout(this);
    d->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    d->verticalLayout->setSpacing(3);
    d->verticalLayout->setContentsMargins(0, 0, 0, 0);
    d->layoutSelectEdit = new Profile::TabletComboBox2(this);
    d->layoutSelectEdit->setObjectName(QStringLiteral("layoutSelectEdit"));
    d->layoutSelectEdit->setMinimumSize(0, 20);
    d->verticalLayout->addWidget(d->layoutSelectEdit);
    // The expanding spacer takes the spare height, so the selector stays at the top when the panel
    // grows.
    d->verticalLayout->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The selector must exist by now, because updateThemeIcons uses it without a check. The signal
    // reports later changes only, so the current theme is applied by hand.
    updateThemeIcons(Utils::GUIContext::instance()->getIsDarkTheme());
    // Without a profile the selector still gets its icons but stays unbound.
    if (layoutManagerProfile) {
        auto *profile = layoutManagerProfile->layoutTypeProfile();
        d->layoutSelectEdit->setProfile(profile, new Profile::EnumProfileAdapter<Graph::LayoutType>(profile));
    }
    connect(Utils::GUIContext::instance(), &Utils::GUIContext::darkThemeChanged, this,
            &DisplayPanel::updateThemeIcons);
}

DisplayPanel::~DisplayPanel() = default;

void DisplayPanel::updateThemeIcons(bool dark)
{
    const QString suffix = dark ? QString() : QStringLiteral("_light");
    QStringList icons;
    // The + binds tighter than <<, so the suffix joins each path before it is added: the light
    // theme gives layout1_light to layout4_light, the dark one layout1 to layout4.
    for (int i = 1; i <= 4; ++i)
        icons << QStringLiteral(":/Graph/Image/layout%1").arg(i) + suffix;
    d->layoutSelectEdit->setIcons(icons);
}
