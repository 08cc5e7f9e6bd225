#ifndef PRESENTATION_WIDGETS_MARKERSTATUSITEM_H
#define PRESENTATION_WIDGETS_MARKERSTATUSITEM_H

#include "presentation/presentation_export.h"

#include <QWidget>
#include <functional>
#include <memory>

class QMouseEvent;

// One row of the marker legend: selection mark, name, key and up to three values; wrapped
// under the name when the row is narrower than it needs.
class PRESENTATION_EXPORT MarkerStatusItem : public QWidget
{
    Q_OBJECT
public:
    explicit MarkerStatusItem(QWidget *parent = nullptr);
    ~MarkerStatusItem() override;

    void setText(const QString &name, const QString &key, const QString &value1, const QString &value2,
                 const QString &value3);
    void setKeyColumnWidth(int width);
    int keyColumnWidth() const;
    void setNumLabelWidth(int width1, int width2, int width3);
    QVector<int> numLabelWidths() const;
    void setRightAligned(bool rightAligned);
    void setLayoutWidth(int width);
    int preferredSingleLineWidth() const;
    void setSelectedStatus(bool selected);
    void setColor(const QColor &color);
    void setBold(bool bold);
    void setMouseEventRouter(std::function<bool(QMouseEvent *)> router);
    // Lines of the text as wrapped to the width in the key label's font.
    QString wrapTextToWidth(const QString &text, int width) const;
    // The narrowest layout width that still holds the widest single value of the row.
    int minimumWrappedWidth() const;

signals:
    void clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int widestValueWidth() const;
    void updateResponsiveLayout();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif
