/*
 * Keeps a mutex-guarded map from names to guarded property pointers. createProperty() checks the
 * name, constructs the property and registers it; the property's destroyed signal later takes the
 * entry out. The registry emits its own signals after releasing the lock, so a slot may call back
 * into it without deadlock.
 */
#include "propertysystem/propertymanager.h"

#include <QDebug>
#include <QMutexLocker>

namespace PropertySystem {

PropertyManager::PropertyManager() : QObject(nullptr)
{
    setObjectName(QStringLiteral("PropertyManager"));
}

PropertyManager *PropertyManager::instance()
{
    // Lives as long as the process: properties are looked up by name from everywhere.
    static PropertyManager *const registry = new PropertyManager;
    return registry;
}

QPointer<IProperty> PropertyManager::getProperty(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    // An unknown name yields a default-constructed, null QPointer.
    return m_properties.value(name);
}

QStringList PropertyManager::propertyNames() const
{
    QMutexLocker lock(&m_mutex);
    QStringList names;
    for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it) {
        // An entry reads null between its property's destruction and the handler that erases it.
        if (!it.value().isNull())
            names << it.key();
    }
    return names;
}

bool PropertyManager::isNameTaken(const QString &name) const
{
    {
        QMutexLocker lock(&m_mutex);
        // Tests for the key alone, so a null entry still blocks the name until it is erased.
        if (!m_properties.contains(name))
            return false;
    }
    qWarning() << "PropertyManager::createProperty(): property with name" << name << "already exists.";
    return true;
}

void PropertyManager::registerProperty(const QString &name, IProperty *property)
{
    {
        QMutexLocker lock(&m_mutex);
        m_properties.insert(name, QPointer<IProperty>(property));
    }
    connect(property, &QObject::destroyed, this, [this, name]() {
        {
            QMutexLocker lock(&m_mutex);
            // A dying property's guard already reads null; a live entry of that name is another one.
            auto it = m_properties.find(name);
            if (it != m_properties.end() && it.value().isNull())
                m_properties.erase(it);
        }
        emit propertyRemoved(name);
    });
    emit propertyAdded(property);
}

} // namespace PropertySystem
