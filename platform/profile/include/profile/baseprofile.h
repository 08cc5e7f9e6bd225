#ifndef LUMETRA_PROFILE_BASEPROFILE_H
#define LUMETRA_PROFILE_BASEPROFILE_H

#include "profile/profile_export.h"

#include <QObject>
#include <QString>

namespace Profile {

// Base of every settings value bound to a tablet widget. The value itself lives in the
// typed subclasses; the base carries what every bound widget needs to know.
class PROFILE_EXPORT BaseProfile : public QObject
{
    Q_OBJECT
public:
    enum ChangedType { ValueChanged = 0, EntriesChanged = 1 };
    Q_ENUM(ChangedType)

    BaseProfile();
    ~BaseProfile() override;

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    bool isEnable() const { return m_enabled; }
    bool isVisible() const { return m_visible; }

public slots:
    void emitProfileChanged(Profile::BaseProfile::ChangedType type);
    // Enable or show the profile in every bound widget.
    void setEnable(bool enabled);
    void setVisible(bool visible);

signals:
    void profileChanged(Profile::BaseProfile::ChangedType type);
    void enableChanged(bool enabled);
    void visibleChanged(bool visible);

private:
    bool m_readOnly = false;
    bool m_enabled = true;
    bool m_visible = true;
    QString m_name;
};

} // namespace Profile

Q_DECLARE_METATYPE(Profile::BaseProfile::ChangedType)

#endif
