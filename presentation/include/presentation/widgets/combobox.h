#ifndef PRESENTATION_WIDGETS_COMBOBOX_H
#define PRESENTATION_WIDGETS_COMBOBOX_H

#include "presentation/presentation_export.h"

#include <QComboBox>

namespace Controls {

// A combo box whose list is at least as wide as its widest item, opens below or above itself
// and stays on the screen; the wheel never changes the current item.
class PRESENTATION_EXPORT ComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit ComboBox(QWidget *parent = nullptr);
    ~ComboBox() override;

    void setItemDisabled(int index, bool disabled);

protected:
    void wheelEvent(QWheelEvent *event) override;
    void showPopup() override;

private:
    int popupWidgetCalculateWidth() const;
    QPoint popupWidgetTopLeftConer(const QSize &size) const;
};

} // namespace Controls

#endif
