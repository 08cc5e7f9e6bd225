/*
 * Implements a property's name, read-only flag and current editor, and gives neutral defaults for
 * the virtual methods, so that a subclass overrides just what it supports.
 */
#include "propertysystem/iproperty.h"

namespace PropertySystem {

IProperty::IProperty(const QString &name, QObject *parent) : QObject(parent), m_name(name)
{
    setObjectName(name);
}

IProperty::~IProperty() = default;

void IProperty::setReadOnly(bool readOnly)
{
    if (m_readOnly == readOnly)
        return;
    // Stored before the signal goes out, so that a slot calling isReadOnly() sees the new state.
    m_readOnly = readOnly;
    emit readOnlyChanged(readOnly);
}

void IProperty::beginEditing(QObject *editor)
{
    m_editor = editor;
    emit editingStarted(editor);
}

PropertyMetadata *IProperty::metadata() const
{
    return nullptr;
}

QVariant IProperty::value() const
{
    return QVariant();
}

void IProperty::setValue(const QVariant &) {}

bool IProperty::isNumeric() const
{
    return false;
}

bool IProperty::isEnum() const
{
    return false;
}

bool IProperty::isContainer() const
{
    return false;
}

QVariantMap IProperty::toVariantMap() const
{
    return QVariantMap();
}

} // namespace PropertySystem
