#ifndef LUMETRA_CONTROLS_UCUICOMBOBOX_H
#define LUMETRA_CONTROLS_UCUICOMBOBOX_H

#include "controls/controls_export.h"

#include <QComboBox>

namespace Controls {

// A combo box whose popup is a plain list view, so that style sheets can size its rows for
// touch.
class CONTROLS_EXPORT UcUiComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit UcUiComboBox(QWidget *parent = nullptr);
    ~UcUiComboBox() override;
};

} // namespace Controls

#endif
