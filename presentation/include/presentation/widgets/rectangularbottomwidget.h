#ifndef PRESENTATION_WIDGETS_RECTANGULARBOTTOMWIDGET_H
#define PRESENTATION_WIDGETS_RECTANGULARBOTTOMWIDGET_H

#include "presentation/presentation_export.h"

#include <QWidget>
#include <memory>

// The footer under a rectangular plot: x-axis start and stop, and an optional sweep speed.
class PRESENTATION_EXPORT RectangularBottomWidget : public QWidget
{
    Q_OBJECT
public:
    explicit RectangularBottomWidget(QWidget *parent = nullptr);
    ~RectangularBottomWidget() override;

    void updateRange(const QString &start, const QString &stop);
    void setSweepSpeedText(const QString &text);
    void setSweepSpeedVisible(bool visible);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
