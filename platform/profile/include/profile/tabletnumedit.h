#ifndef LUMETRA_PROFILE_TABLETNUMEDIT_H
#define LUMETRA_PROFILE_TABLETNUMEDIT_H

#include "profile/profile_export.h"
#include "profile/profileadapterinterfaces.h"
#include "profile/profilewidgetbinding.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace Profile {

class BaseProfile;

// A caption over a number field with step buttons, bound to a numeric profile through its
// adapter. Typed text is fixed up by the adapter and then set; Up/Down keys, the wheel and
// the buttons step.
class PROFILE_EXPORT TabletNumEdit : public QWidget
{
    Q_OBJECT
public:
    explicit TabletNumEdit(QWidget *parent = nullptr);
    ~TabletNumEdit() override;

    void setText(const QString &caption);
    QString text() const;

    // Binds the widget; it owns the adapter from here on. Null profile unbinds.
    void setProfile(BaseProfile *profile, INumProfileAdapter *adapter);
    BaseProfile *profile() const { return m_binding.profile(); }
    INumProfileAdapter *adapter() const { return m_binding.adapter(); }

    // What the field shows now.
    QString valueText() const;
    QLineEdit *lineEdit() const { return m_edit; }

signals:
    void valueEdited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reset();
    void afterSetProfile();
    void refreshValue();
    void commitText();
    void step(bool up);

    QLabel *m_caption;
    QLineEdit *m_edit;
    QToolButton *m_down;
    QToolButton *m_up;
    ProfileWidgetBinding<INumProfileAdapter> m_binding;
};

} // namespace Profile

#endif
