/*
 * Draws the scene buttons and the dialog that confirms a scene plan. The panel copies its preset
 * list, lays out one button per preset in list order with Restore after the last, and turns a
 * press into a signal carrying the scene id; it applies nothing itself. The dialog takes a
 * finished plan, prints its summary rows, and reports the choice through the usual accept and
 * reject results.
 */
#include "scenes/scenepanel.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// Collapses line breaks and runs of blanks to single spaces, so the two-line caption
// "Passive\nGeneral" reads "Passive General" where one line is wanted.
QString folded(const QString &text)
{
    return text.simplified();
}

// Appends a name and value pair below the rows already in the grid, so the order of calls is the
// order on screen.
void addRow(QGridLayout *grid, QWidget *parent, const QString &name, const QString &value)
{
    const int row = grid->rowCount();
    auto *nameLabel = new QLabel(name, parent);
    nameLabel->setObjectName(QStringLiteral("aboutNameLabel"));
    auto *valueLabel = new QLabel(value, parent);
    valueLabel->setObjectName(QStringLiteral("aboutValueLabel"));
    for (QLabel *l : {nameLabel, valueLabel}) {
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setFixedHeight(27);
    }
    // The Ignored policy drops the text width from the layout, so a long value cannot push against
    // the dialog's fixed width.
    valueLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(nameLabel, row, 0);
    grid->addWidget(valueLabel, row, 1);
}

} // namespace

ScenePanel::ScenePanel(QWidget *parent) : ScenePanel(availableScenePresets(), parent) {}

ScenePanel::ScenePanel(const QList<ScenePreset> &presets, QWidget *parent)
    : QWidget(parent), m_presets(presets)
{
    build();
}

// The button itself has no text, since the caption is made of child labels; the accessible name
// supplies it to screen readers instead.
QPushButton *ScenePanel::makeSceneButton(const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFixedSize(140, 55);
    button->setAccessibleName(folded(caption));
    auto *layout = new QVBoxLayout(button);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(0);
    layout->addStretch();
    const QStringList parts = caption.split(QLatin1Char('\n'));
    // A stretch before the first label and after each one centres the lines: "Antenna" sits
    // between two stretches, a two-line caption between three.
    for (int i = 0; i < parts.size(); ++i) {
        auto *label = new QLabel(parts.at(i), button);
        label->setObjectName(i == 0 ? QStringLiteral("nameLabel") : QStringLiteral("valueLabel"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        // Without this the labels would take the mouse presses meant for the button beneath them.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        layout->addWidget(label);
        layout->addStretch();
    }
    return button;
}

void ScenePanel::build()
{
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("scenePanelLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(15);
    int index = 0;
    for (const ScenePreset &preset : qAsConst(m_presets)) {
        QPushButton *button = makeSceneButton(preset.name, this);
        button->setObjectName(QStringLiteral("sceneButton_") + preset.id);
        // Four buttons to a row: the fifth preset has index 4 and lands in row 1, column 0.
        grid->addWidget(button, index / 4, index % 4);
        // The id is captured by value because the loop reference is gone when the click arrives.
        const QString id = preset.id;
        connect(button, &QPushButton::clicked, this, [this, id] { emit sceneRequested(id); });
        ++index;
    }
    // Takes the cell after the last scene, for six scenes row 1, column 2, and stays disabled
    // until setRestoreAvailable(true).
    m_restoreButton = makeSceneButton(tr("Restore"), this);
    m_restoreButton->setObjectName(QStringLiteral("sceneRestoreButton"));
    grid->addWidget(m_restoreButton, index / 4, index % 4);
    m_restoreButton->setEnabled(false);
    connect(m_restoreButton, &QPushButton::clicked, this, &ScenePanel::restoreRequested);
}

void ScenePanel::setRestoreAvailable(bool available)
{
    if (m_restoreButton)
        m_restoreButton->setEnabled(available);
}

ApplySceneDialog::ApplySceneDialog(const ScenePlan &plan, QWidget *parent)
    : Controls::DraggableFramelessDialog(parent)
{
    setObjectName(QStringLiteral("ApplySceneDialog"));
    setWindowTitle(QCoreApplication::translate("MainWindow", "QuickSetup"));
    setHeaderButton(Controls::DraggableDialogTitleBar::Close);
    setModal(true);
    setFixedWidth(460);
    if (auto *bar = findChild<Controls::DraggableDialogTitleBar *>())
        bar->setTitleHeight(52);

    auto *layout = new QVBoxLayout(this);
    // The top margin is the title height of 52 plus a gap of 10, so change the two together.
    layout->setContentsMargins(20, 62, 20, 14);
    layout->setSpacing(12);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(0);
    grid->setColumnMinimumWidth(0, 130);
    grid->setColumnStretch(1, 1);
    addRow(grid, this, QCoreApplication::translate("MainWindow", "Scene"), folded(plan.scene.name));
    for (const SceneTextPair &row : plan.summaryRows)
        addRow(grid, this, row.label, row.value);
    layout->addLayout(grid);

    if (!plan.adjustments.isEmpty()) {
        // The translated text has a heading line and a line for details. An empty argument fills
        // the latter and the heading alone is kept, as the summary rows above already show the
        // adjusted values.
        const QString note =
            QCoreApplication::translate("ScenePreset", "Adjusted for device limits\n%1").arg(QString());
        auto *label = new QLabel(note.section(QLatin1Char('\n'), 0, 0), this);
        label->setObjectName(QStringLiteral("sceneAdjustedLabel"));
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto *calibration = new QLabel(
        QCoreApplication::translate(
            "ScenePreset", "Calibration compatibility will be checked again after the new configuration "
                           "is applied."),
        this);
    calibration->setObjectName(QStringLiteral("sceneCalibrationLabel"));
    calibration->setWordWrap(true);
    layout->addWidget(calibration);

    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QCoreApplication::translate("MainWindow", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *apply = new QPushButton(QCoreApplication::translate("MainWindow", "Apply"), this);
    apply->setObjectName(QStringLiteral("applyButton"));
    for (QPushButton *b : {cancel, apply})
        b->setFixedSize(100, 35);
    // Enter in the dialog therefore means Apply.
    apply->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addSpacing(84);
    buttons->addWidget(apply);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
}
