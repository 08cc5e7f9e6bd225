#ifndef LUMETRA_GRAPH_TABLETSETTINGSWIDGET_H
#define LUMETRA_GRAPH_TABLETSETTINGSWIDGET_H

#include "graph/graph_export.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace Graph {

// Frame of a settings page: one content widget that fills it.
class GRAPH_EXPORT TabletSettingsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TabletSettingsWidget(QWidget *parent = nullptr);
    ~TabletSettingsWidget() override;

    // Takes ownership; a previous content widget is deleted.
    void setCenterWidget(QWidget *widget);
    QWidget *centerWidget() const { return m_center; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_center;
};

} // namespace Graph

#endif
