/*
 * Builds the settings page of a rectangular plot and ties its controls to profiles supplied by the
 * caller. The constructor lays out the form, binds the export menu when there is a profile for it,
 * forwards the clear button's click as clearMarkersRequest and follows the application's theme.
 * The smoothing and layout controls stay unbound until the bind functions and setLayoutProfile are
 * called. Theme changes and a new layout profile both end in updateLayoutIconSize, so that the
 * layout selector keeps its large icons.
 */
#include "display/settings/rectangulargraphsettingswidget.h"

#include "display/settings/rectangularprofile.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <graph/layoutmanager.h>
#include <graph/layoutmanagerprofile.h>
#include <profile/tabletcombobox.h>
#include <profile/tabletnumedit.h>
#include <profile/tabletonoffbutton.h>
#include <profilevalues/profileadapters.h>
#include <utils/guicontext.h>

namespace {
// Form is a plain struct without tr(), so the translation context is spelled out here. It has to
// match the context the page's strings have in the translation files, or the source text is shown.
QString trPage(const char *text)
{
    return QCoreApplication::translate("RectangularGraphSettingsWidget", text);
}
} // namespace

// Holds the page's widgets as plain pointers. They are created under root, so Qt's parent
// ownership deletes them with it and the struct needs no destructor.
struct RectangularGraphSettingsWidget::Form
{
    QGridLayout *gridLayout = nullptr;
    QLabel *headerLabel = nullptr;
    QHBoxLayout *actionsLayout = nullptr;
    QPushButton *CloseAllMarkers = nullptr;
    Profile::TabletMenuButton *ExportData = nullptr;
    Profile::TabletOnOffButton *SmoothEnable = nullptr;
    Profile::TabletNumEdit *SmoothingAperture = nullptr;
    Profile::TabletOnOffButton *WeightedSmoothEnable = nullptr;
    Profile::TabletOnOffButton *PchipSmoothEnable = nullptr;
    QLabel *plotLayoutLabel = nullptr;
    Profile::ComboBox2 *layoutSelectEdit = nullptr;

    void setupUi(QWidget *root)
    {
        if (root->objectName().isEmpty())
            root->setObjectName(QStringLiteral("RectangularGraphSettingsWidget"));
        root->resize(520, 220);
        gridLayout = new QGridLayout(root);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        headerLabel = new QLabel(root);
        headerLabel->setObjectName(QStringLiteral("headerLabel"));
        headerLabel->setMinimumSize(0, 30);
        QFont font = headerLabel->font();
        font.setPointSize(11);
        font.setWeight(50);
        headerLabel->setFont(font);
        headerLabel->setAlignment(Qt::AlignCenter);
        gridLayout->addWidget(headerLabel, 0, 0, 1, 3);

        actionsLayout = new QHBoxLayout();
        actionsLayout->setObjectName(QStringLiteral("actionsLayout"));
        actionsLayout->setSpacing(6);
        CloseAllMarkers = new QPushButton(root);
        CloseAllMarkers->setObjectName(QStringLiteral("CloseAllMarkers"));
        ExportData = new Profile::TabletMenuButton(root);
        ExportData->setObjectName(QStringLiteral("ExportData"));
        SmoothEnable = new Profile::TabletOnOffButton(root);
        SmoothEnable->setObjectName(QStringLiteral("SmoothEnable"));
        SmoothingAperture = new Profile::TabletNumEdit(root);
        SmoothingAperture->setObjectName(QStringLiteral("SmoothingAperture"));
        WeightedSmoothEnable = new Profile::TabletOnOffButton(root);
        WeightedSmoothEnable->setObjectName(QStringLiteral("WeightedSmoothEnable"));
        PchipSmoothEnable = new Profile::TabletOnOffButton(root);
        PchipSmoothEnable->setObjectName(QStringLiteral("PchipSmoothEnable"));
        // The casts give the braced list a single element type, without which the loop would not
        // compile. The expanding vertical policy lets these controls grow to the height of the
        // row.
        for (QWidget *w :
             {static_cast<QWidget *>(CloseAllMarkers), static_cast<QWidget *>(ExportData),
              static_cast<QWidget *>(SmoothEnable), static_cast<QWidget *>(SmoothingAperture),
              static_cast<QWidget *>(WeightedSmoothEnable), static_cast<QWidget *>(PchipSmoothEnable)}) {
            w->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
            actionsLayout->addWidget(w);
        }
        // These three start hidden but exist, so the bind functions can still attach profiles to
        // them. The smoothing switch left visible is PchipSmoothEnable, which carries the same
        // caption as SmoothEnable.
        SmoothEnable->hide();
        SmoothingAperture->hide();
        WeightedSmoothEnable->hide();
        // Takes the spare width, so that the buttons stay together on the leading side.
        actionsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        gridLayout->addLayout(actionsLayout, 1, 0, 1, 3);

        plotLayoutLabel = new QLabel(root);
        plotLayoutLabel->setObjectName(QStringLiteral("plotLayoutLabel"));
        plotLayoutLabel->setMinimumSize(0, 30);
        plotLayoutLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        gridLayout->addWidget(plotLayoutLabel, 2, 0, 1, 3);
        layoutSelectEdit = new Profile::ComboBox2(root);
        layoutSelectEdit->setObjectName(QStringLiteral("layoutSelectEdit"));
        gridLayout->addWidget(layoutSelectEdit, 3, 0, 1, 3);

        root->setWindowTitle(trPage("Form"));
        headerLabel->setText(trPage("Graph(Title)"));
        CloseAllMarkers->setText(trPage("Clear All Markers"));
        ExportData->setText(trPage("ExportData"));
        SmoothEnable->setText(trPage("Smooth"));
        SmoothingAperture->setText(trPage("Smo Aperture"));
        WeightedSmoothEnable->setText(trPage("Weighted"));
        PchipSmoothEnable->setText(trPage("Smooth"));
        plotLayoutLabel->setText(trPage("Plot Layout"));
    }
};

RectangularGraphSettingsWidget::RectangularGraphSettingsWidget(RectangularProfile *profile, QWidget *parent)
    : Graph::TabletSettingsWidget(parent), m_form(std::make_unique<Form>()), m_profile(profile)
{
    auto *content = new QWidget();
    m_form->setupUi(content);
    QString text = m_form->CloseAllMarkers->text();
    // Breaks the caption at its last space to make the button narrower: in "Clear All Markers"
    // that is index 9, which puts "Clear All" above "Markers". A translation without a space gives
    // -1 and stays as it is.
    const int space = text.lastIndexOf(QLatin1Char(' '));
    if (space > 0) {
        text[space] = QLatin1Char('\n');
        m_form->CloseAllMarkers->setText(text);
    }
    setCenterWidget(content);
    if (m_profile && m_profile->exportProfile)
        m_form->ExportData->setProfile(m_profile->exportProfile,
                                       new Profile::EnumProfileAdapter<int>(m_profile->exportProfile));
    connect(m_form->CloseAllMarkers, &QPushButton::clicked, this,
            &RectangularGraphSettingsWidget::clearMarkersRequest);
    Utils::GUIContext *gui = Utils::GUIContext::instance();
    // The signal connected below reports later switches, so the current theme is applied once by
    // hand; without this the layout selector would start with no icons.
    applyTheme(gui->getIsDarkTheme());
    connect(gui, &Utils::GUIContext::darkThemeChanged, this, &RectangularGraphSettingsWidget::applyTheme);
}

RectangularGraphSettingsWidget::~RectangularGraphSettingsWidget() = default;

void RectangularGraphSettingsWidget::bindSmoothing(Profile::Profile<bool> *profile)
{
    // Null leaves the switch as it is and does not undo an earlier binding; the other bind
    // functions treat null the same way.
    if (profile)
        m_form->SmoothEnable->bindProfile(profile);
}

void RectangularGraphSettingsWidget::bindWeightedSmoothing(Profile::Profile<bool> *profile)
{
    if (profile)
        m_form->WeightedSmoothEnable->bindProfile(profile);
}

void RectangularGraphSettingsWidget::bindPchipSmoothing(Profile::Profile<bool> *profile)
{
    if (profile)
        m_form->PchipSmoothEnable->bindProfile(profile);
}

void RectangularGraphSettingsWidget::bindSmoothingAperture(Profile::NumProfile<double> *profile)
{
    if (profile)
        m_form->SmoothingAperture->setProfile(profile, new Profile::NumProfileAdapter<double>(profile));
}

void RectangularGraphSettingsWidget::setLayoutProfile(Graph::LayoutManagerProifle *layoutProfile)
{
    // Either level may be absent; the selector then keeps whatever it was bound to before.
    if (!layoutProfile || !layoutProfile->layoutTypeProfile())
        return;
    Profile::EnumProfile<Graph::LayoutType> *p = layoutProfile->layoutTypeProfile();
    m_form->layoutSelectEdit->setProfile(p, new Profile::EnumProfileAdapter<Graph::LayoutType>(p));
    // Repeated after binding because the size reaches just the buttons that exist at the time of
    // the call. adjustSize then fits the page to the new content.
    updateLayoutIconSize();
    adjustSize();
}

void RectangularGraphSettingsWidget::applyTheme(bool dark)
{
    QStringList icons;
    // The dark theme uses the plain resource name and the light theme a suffixed one: i = 2 gives
    // layout2 in dark and layout2_light in light. The list order follows the numbers 1 to 4.
    for (int i = 1; i <= 4; ++i)
        icons << QStringLiteral(":/Graph/Image/layout%1%2")
                     .arg(i)
                     .arg(dark ? QString() : QStringLiteral("_light"));
    m_form->layoutSelectEdit->setIcons(icons);
    updateLayoutIconSize();
}

void RectangularGraphSettingsWidget::updateLayoutIconSize()
{
    // findChildren searches the whole subtree, so buttons nested deeper in the selector are
    // resized too.
    for (QPushButton *b : m_form->layoutSelectEdit->findChildren<QPushButton *>())
        b->setIconSize(QSize(40, 40));
    // The stand-in's combo box shows its icons itself.
    m_form->layoutSelectEdit->setIconSize(QSize(40, 40));
}
