/*
 * Declares a filter object that links an object and a property name to a callback, with
 * registrations dropped by name or for a whole object.
 */
#ifndef PRESENTATION_INPUT_PROPERTYWATCHER_H
#define PRESENTATION_INPUT_PROPERTYWATCHER_H

#include "presentation/presentation_export.h"

#include <QObject>
#include <QVariant>
#include <functional>
#include <memory>

namespace Utils {

// Calls a function whenever a dynamic property of a watched object is set, through an event
// filter on that object.
class PRESENTATION_EXPORT PropertyWatcher : public QObject
{
    Q_OBJECT
public:
    explicit PropertyWatcher(QObject *parent = nullptr);
    ~PropertyWatcher() override;

    void watchProperty(QObject *object, const QString &name,
                       const std::function<void(const QVariant &)> &callback);
    void stopWatching(QObject *object, const QString &name);
    void stopWatchingObject(QObject *object);

signals:
    void propertyChanged(QObject *object, const QString &name, const QVariant &oldValue,
                         const QVariant &newValue);
    void propertyInitialized(QObject *object, const QString &name, const QVariant &value);

protected:
    // Qt sends the change event after the value is stored, and the event carries only the property
    // name, so the value has to be read from the object. Setting a property declared with
    // Q_PROPERTY sends no such event.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool checkProperties(QObject *object, const QString &name);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Utils

#endif
