#ifndef LUMETRA_PROPERTYSYSTEM_PROPERTYMANAGER_H
#define LUMETRA_PROPERTYSYSTEM_PROPERTYMANAGER_H

#include "propertysystem/iproperty.h"
#include "propertysystem/propertysystem_export.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace PropertySystem {

// The process-wide registry of named properties. Properties are children of the registry; an
// entry disappears when its property is destroyed.
class PROPERTYSYSTEM_EXPORT PropertyManager : public QObject
{
    Q_OBJECT

public:
    static PropertyManager *instance();

    QPointer<IProperty> getProperty(const QString &name) const;
    QStringList propertyNames() const;

    // Creates P(name, registry, initial) and registers it; null when the name is taken.
    template <typename P, typename V> P *createProperty(const QString &name, const V &initial)
    {
        if (isNameTaken(name))
            return nullptr;
        auto *property = new P(name, this, initial);
        registerProperty(name, property);
        return property;
    }

signals:
    void propertyAdded(PropertySystem::IProperty *property);
    void propertyRemoved(const QString &name);

private:
    PropertyManager();
    // Logs the duplicate warning when taken.
    bool isNameTaken(const QString &name) const;
    void registerProperty(const QString &name, IProperty *property);

    mutable QMutex m_mutex;
    QMap<QString, QPointer<IProperty>> m_properties;
};

} // namespace PropertySystem

#endif
