/*
 * Watches named properties of other objects by filtering their events. An entry ties an object and
 * a property name to the value last seen and an optional callback, and the watcher installs itself
 * as the object's event filter. A DynamicPropertyChange event then runs through eventFilter to
 * checkProperties, which compares values, emits the signals and calls the callback. Entries live
 * on the heap in one list and are freed when stopped, when their object is destroyed, or with the
 * watcher.
 */
#include "presentation/input/propertywatcher.h"

#include <QDynamicPropertyChangeEvent>
#include <QList>

namespace Utils {

namespace {
struct PropertyWatch
{
    QObject *object = nullptr;
    QString propertyName;
    QVariant lastValue;
    std::function<void(const QVariant &)> callback;
};
} // namespace

struct PropertyWatcher::Private
{
    QList<PropertyWatch *> watches;
};

PropertyWatcher::PropertyWatcher(QObject *parent) : QObject(parent), d(new Private) {}

PropertyWatcher::~PropertyWatcher()
{
    for (PropertyWatch *watch : qAsConst(d->watches)) {
        if (watch->object)
            watch->object->removeEventFilter(this);
    }
    qDeleteAll(d->watches);
}

void PropertyWatcher::watchProperty(QObject *object, const QString &name,
                                    const std::function<void(const QVariant &)> &callback)
{
    if (!object)
        return;
    // A second watch on the same object and name is dropped, so the first callback stays in force.
    for (const PropertyWatch *watch : qAsConst(d->watches)) {
        if (watch->object == object && watch->propertyName == name)
            return;
    }
    auto *watch = new PropertyWatch;
    watch->object = object;
    watch->propertyName = name;
    // The baseline for later comparison. A dynamic property not yet set gives an invalid QVariant,
    // which lets checkProperties tell a first assignment from a change.
    watch->lastValue = object->property(name.toUtf8().constData());
    watch->callback = callback;
    d->watches.append(watch);
    object->installEventFilter(this);
    connect(object, &QObject::destroyed, this, &PropertyWatcher::stopWatchingObject, Qt::UniqueConnection);
}

void PropertyWatcher::stopWatching(QObject *object, const QString &name)
{
    for (int i = d->watches.size() - 1; i >= 0; --i) {
        PropertyWatch *watch = d->watches.at(i);
        if (watch->object == object && watch->propertyName == name) {
            delete d->watches.takeAt(i);
            return;
        }
    }
}

void PropertyWatcher::stopWatchingObject(QObject *object)
{
    bool removed = false;
    // Runs backwards because takeAt shifts later entries down, and a forward loop would skip the
    // one after a removal.
    for (int i = d->watches.size() - 1; i >= 0; --i) {
        if (d->watches.at(i)->object == object) {
            delete d->watches.takeAt(i);
            removed = true;
        }
    }
    if (removed && object)
        object->removeEventFilter(this);
}

bool PropertyWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // Qt sends this event for dynamic properties, not for ones declared with Q_PROPERTY.
    if (event->type() == QEvent::DynamicPropertyChange) {
        const auto *change = static_cast<QDynamicPropertyChangeEvent *>(event);
        if (checkProperties(watched, QString::fromUtf8(change->propertyName())))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

// Returns true whenever a watch matches, even if the value is unchanged; eventFilter then keeps
// the event from the object.
bool PropertyWatcher::checkProperties(QObject *object, const QString &name)
{
    PropertyWatch *found = nullptr;
    for (PropertyWatch *watch : qAsConst(d->watches)) {
        if (watch->object == object && watch->propertyName == name) {
            found = watch;
            break;
        }
    }
    if (!found)
        return false;
    const QVariant current = object->property(name.toUtf8().constData());
    // A slot may stop the watch, so the entry is finished with before anything is emitted.
    const auto callback = found->callback;
    if (current != found->lastValue) {
        const QVariant old = found->lastValue;
        found->lastValue = current;
        emit propertyChanged(object, name, old, current);
        if (!old.isValid() && current.isValid())
            emit propertyInitialized(object, name, current);
    }
    if (callback)
        callback(current);
    return true;
}

} // namespace Utils
