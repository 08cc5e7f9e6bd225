/*
 * Builds a one-row strip with a start value at the left, an optional speed text in the middle and
 * a stop value at the right. The constructor creates the labels, and the setters only change the
 * three kept in Private.
 */
#include "presentation/widgets/rectangularbottomwidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

struct RectangularBottomWidget::Private
{
    // Borrowed pointers: the widget owns the layout and labels as their Qt parent.
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *startLabel = nullptr;
    QLabel *stopLabel = nullptr;
    QLabel *sweepSpeedLabel = nullptr;
};

RectangularBottomWidget::RectangularBottomWidget(QWidget *parent) : QWidget(parent), d(new Private)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("RectangularBottomWidget"));
    resize(667, 30);
    const auto tr = [](const char *text) {
        return QCoreApplication::translate("RectangularBottomWidget", text);
    };
    QWidget::setWindowTitle(tr("Form"));
    d->horizontalLayout = new QHBoxLayout(this);
    d->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    d->horizontalLayout->setSpacing(0);
    d->horizontalLayout->setContentsMargins(0, 0, 0, 0);
    // Each call appends to the row, so the order of calls below is the order from left to right.
    const auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        d->horizontalLayout->addWidget(l);
        return l;
    };
    label("label", tr("Start(GraphLabel)"));
    label("label_2", tr(": "));
    d->startLabel = label("startLabel", tr("1MHz"));
    // This spacer and its twin after the speed label both expand, sharing the spare width around
    // it.
    d->horizontalLayout->addItem(new QSpacerItem(131, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    d->sweepSpeedLabel = label("sweepSpeedLabel", tr("Speed: --"));
    d->sweepSpeedLabel->setAlignment(Qt::AlignCenter);
    // A hidden label takes no room in the layout; setSweepSpeedVisible brings it in.
    d->sweepSpeedLabel->hide();
    d->horizontalLayout->addItem(new QSpacerItem(131, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    label("label_6", tr("Stop(GraphLabel)"));
    label("label_5", tr(": "));
    d->stopLabel = label("stopLabel", tr("2GHz"));
}

RectangularBottomWidget::~RectangularBottomWidget() = default;

void RectangularBottomWidget::updateRange(const QString &start, const QString &stop)
{
    d->startLabel->setText(start);
    d->stopLabel->setText(stop);
}

void RectangularBottomWidget::setSweepSpeedText(const QString &text)
{
    // Does not show the label; visibility is set separately.
    d->sweepSpeedLabel->setText(text);
}

void RectangularBottomWidget::setSweepSpeedVisible(bool visible)
{
    d->sweepSpeedLabel->setVisible(visible);
}
