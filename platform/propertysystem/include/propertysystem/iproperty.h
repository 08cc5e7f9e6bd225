#ifndef LUMETRA_PROPERTYSYSTEM_IPROPERTY_H
#define LUMETRA_PROPERTYSYSTEM_IPROPERTY_H

#include "propertysystem/propertysystem_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace PropertySystem {

class PropertyMetadata;

// A named setting that controls bind to. A control writes the value with setValue and then
// announces the end of the edit with editingFinished.
class PROPERTYSYSTEM_EXPORT IProperty : public QObject
{
    Q_OBJECT

public:
    IProperty(const QString &name, QObject *parent = nullptr);
    ~IProperty() override;

    QString name() const { return m_name; }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

    // The control that edits the property now (null when none).
    void beginEditing(QObject *editor);
    QObject *editor() const { return m_editor.data(); }

    virtual PropertyMetadata *metadata() const;
    virtual QVariant value() const;
    virtual void setValue(const QVariant &value);
    virtual bool isNumeric() const;
    virtual bool isEnum() const;
    virtual bool isContainer() const;
    virtual QVariantMap toVariantMap() const;

signals:
    void readOnlyChanged(bool readOnly);
    void valueChanged(const QVariant &value);
    void editingStarted(QObject *editor);
    void editingFinished();

private:
    QString m_name;
    bool m_readOnly = false;
    QPointer<QObject> m_editor;
};

} // namespace PropertySystem

#endif
