/*
 * Turns the key presses and text of a number entry into a checked value, with an optional unit
 * behind the number. The editor feeds text and cursor in as the properties inputText and
 * cursorPos; the adapter answers with signals that tell the editor what text, selection and cursor
 * to show. Return leads through confirm, which parses the text, limits the value to the
 * validator's range, stores it and emits editingFinished. Parsing and formatting pass through
 * convertToBase and convertFromBaseValue, which here treat the unit as plain text without scaling.
 * If the parent is a dialog, confirming closes it, and Escape may reject it.
 */
#include "presentation/input/baseunitadapter.h"

#include "presentation/input/numberhelpers.h"
#include "presentation/input/propertywatcher.h"

#include <QDialog>
#include <QDoubleValidator>
#include <QKeyEvent>
#include <QLocale>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <cmath>

namespace Controls {

namespace {
// Finds the unit at the end of a text: letters, with non-ASCII characters allowed before the last
// letters. "2.7 GHz" gives "GHz" and "5 µm" gives "µm"; "1e5" gives none, since it ends in a
// digit.
const QRegularExpression &unitPattern()
{
    static const QRegularExpression re(QStringLiteral("[A-Za-z]*[^[:ascii:]]*[A-Za-z]+$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Group 1 is the number with its sign. It must end in a digit, so "5." captures just "5".
const QRegularExpression &numberPattern()
{
    static const QRegularExpression re(QStringLiteral("([+-]?[0-9]*\\.?[0-9]+)\\s*(.*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Limits a value to a QDoubleValidator's range. With another validator, with none, or for NaN the
// value comes back unchanged.
double clampToValidator(const QValidator *validator, double value)
{
    const auto *range = qobject_cast<const QDoubleValidator *>(validator);
    if (!range || std::isnan(value))
        return value;
    if (value > range->top())
        return range->top();
    return qMax(range->bottom(), value);
}
} // namespace

// State of one adapter. realValue is the last value set or confirmed, and inputText the text
// stored for it; text still being typed is read from the inputText property when a key needs it.
struct BaseUnitAdapter::Private
{
    int decimals = 3;
    bool preserveTrailingZeros = false;
    QString inputText;
    QString lastAcceptedInputText;
    double realValue = 0.0;
    QString formattingUnit;
    Utils::PropertyWatcher *watcher = nullptr;
    // A guarded pointer: the validator is not owned, and once it is destroyed no limit applies.
    QPointer<QValidator> validator;
    QMap<int, KeyCallback> keyCallbacks;
    int escKeyPolicy = EscRejectDialog;
};

BaseUnitAdapter::BaseUnitAdapter(QObject *parent) : QObject(parent), d(new Private)
{
    d->watcher = new Utils::PropertyWatcher(this);
    // Keeps the cursor out of the unit. In "2.7 GHz" the unit starts at 4, so a cursor at 5 makes
    // the adapter ask for position 4 with nothing selected.
    d->watcher->watchProperty(this, QStringLiteral("cursorPos"), [this](const QVariant &value) {
        const QString unit = getCurrentUnit();
        if (unit.isEmpty())
            return;
        const QString text = property("inputText").toString();
        const int unitPos = text.indexOf(unit);
        if (unitPos < 0)
            return;
        const int cursor = value.toInt();
        if (cursor > unitPos)
            emit cursorPosCrossUnit(text, unitPos, 0, unitPos, cursor);
    });
}

BaseUnitAdapter::~BaseUnitAdapter() = default;

QString BaseUnitAdapter::adapterType()
{
    return QStringLiteral("Base");
}

void BaseUnitAdapter::setRealValue(double value)
{
    // Limiting comes first, so the stored value and its text agree. No signal is emitted here;
    // editingFinished comes from confirm alone.
    value = clampToValidator(d->validator, value);
    d->realValue = value;
    d->inputText = convertFromBaseValue(d->realValue, d->formattingUnit);
}

double BaseUnitAdapter::getRealValue() const
{
    return d->realValue;
}

QString BaseUnitAdapter::convertFromBaseValue(double value, QString unit)
{
    return Utils::toString(value, d->decimals) + unit;
}

double BaseUnitAdapter::convertToBase(const QString &text)
{
    QString number = text;
    const QRegularExpressionMatch match = unitPattern().match(text);
    // The unit is cut off and has no effect on the result: "2.7 GHz" reads as 2.7.
    if (match.hasMatch())
        number = text.left(text.size() - match.capturedLength()).trimmed();
    bool ok = false;
    // The C locale keeps the point as decimal separator whatever the user's locale is.
    const double value = QLocale::c().toDouble(number.trimmed(), &ok);
    // Text that is no number must not pass as 0: the confirmation refuses NaN.
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

QStringList BaseUnitAdapter::availableUnits()
{
    return {};
}

// Parses text with the unit of the pressed key, if that is among the available units, in place of
// the one in the text. On return, unit holds the unit that was used, which confirm needs for
// formatting.
double BaseUnitAdapter::convertInputTextToValue(const QString &text, QString &unit)
{
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match = unitPattern().match(trimmed);
    const QString foundUnit = match.hasMatch() ? match.captured(0) : QString();
    const QString numberPart =
        match.hasMatch() ? trimmed.left(trimmed.size() - match.capturedLength()).trimmed() : trimmed;

    const bool offered = !unit.isEmpty() && availableUnits().contains(unit, Qt::CaseInsensitive);
    // Without an offered unit the one in the text counts, and it may be empty. This is the only
    // path while availableUnits returns an empty list.
    if (!offered) {
        unit = foundUnit;
        return convertToBase(trimmed);
    }
    if (unit.compare(foundUnit, Qt::CaseInsensitive) == 0)
        return convertToBase(trimmed);
    // The key's unit replaces the typed one: "2.7 GHz" with an offered "MHz" is converted as
    // "2.7MHz".
    return convertToBase(numberPart + unit);
}

QString BaseUnitAdapter::getCurrentUnit() const
{
    const QRegularExpressionMatch match = unitPattern().match(d->inputText);
    return match.hasMatch() ? match.captured(0) : QString();
}

int BaseUnitAdapter::numericPartLength(const QString &text) const
{
    // Text without a number counts as numeric over its full length.
    const QRegularExpressionMatch match = numberPattern().match(text);
    return match.hasMatch() ? match.capturedLength(1) : text.size();
}

void BaseUnitAdapter::resetSelectionToNumericPart(int &cursor, int &start, int &length) const
{
    // Selects the number without the space and unit behind it: "2.7 GHz" gives start 0, length 3
    // and cursor 3.
    start = 0;
    length = numericPartLength(d->inputText);
    cursor = length;
}

QString BaseUnitAdapter::getInputText() const
{
    return d->inputText;
}

void BaseUnitAdapter::setInputText(const QString &text)
{
    d->inputText = text;
}

QString BaseUnitAdapter::getLastAcceptedInputText() const
{
    return d->lastAcceptedInputText;
}

int BaseUnitAdapter::decimals() const
{
    return d->decimals;
}

void BaseUnitAdapter::setDecimals(int decimals)
{
    d->decimals = decimals;
}

void BaseUnitAdapter::setPreserveTrailingZeros(bool preserve)
{
    d->preserveTrailingZeros = preserve;
}

bool BaseUnitAdapter::preserveTrailingZeros() const
{
    return d->preserveTrailingZeros;
}

void BaseUnitAdapter::setValidator(QValidator *validator)
{
    d->validator = validator;
}

QValidator *BaseUnitAdapter::validator() const
{
    return d->validator;
}

void BaseUnitAdapter::setEscKeyPolicy(EscKeyPolicy policy)
{
    d->escKeyPolicy = policy;
}

BaseUnitAdapter::EscKeyPolicy BaseUnitAdapter::escKeyPolicy() const
{
    return d->escKeyPolicy == EscRejectDialog ? EscRejectDialog : EscRestoreInput;
}

void BaseUnitAdapter::setKeyCallback(int key, const KeyCallback &callback)
{
    // An empty callback removes the entry, so event can call what it finds without a check.
    if (!callback)
        d->keyCallbacks.remove(key);
    else
        d->keyCallbacks.insert(key, callback);
}

bool BaseUnitAdapter::event(QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::event(event);
    auto *keyEvent = static_cast<QKeyEvent *>(event);
    const int key = keyEvent->key();

    const auto callback = d->keyCallbacks.constFind(key);
    if (callback != d->keyCallbacks.constEnd()) {
        // Called through a copy, so a callback may replace or remove itself with setKeyCallback
        // while it runs. If it returns false, the built-in handling below still follows.
        const KeyCallback handler = callback.value();
        if (handler(keyEvent)) {
            keyEvent->accept();
            return true;
        }
    }

    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        keyEvent->accept();
        confirm(keyEvent);
        return true;
    case Qt::Key_Delete:
        // Delete is swallowed without any change to the text.
        keyEvent->accept();
        return true;
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        keyEvent->accept();
        // The step starts from the stored value, not from text still being typed, and the adapter
        // does not change the value itself: the receiver of stepBy has to.
        emit stepBy(d->realValue, 1);
        return true;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        keyEvent->accept();
        emit stepBy(d->realValue, -1);
        return true;
    case Qt::Key_Escape: {
        keyEvent->accept();
        // The stored text goes back to the editor first, dropping what was typed; the policy then
        // decides whether a parent dialog is rejected too.
        emit specialKeyHandled(d->inputText, numericPartLength(d->inputText), 0, 0);
        if (d->escKeyPolicy == EscRejectDialog) {
            if (auto *dialog = qobject_cast<QDialog *>(parent()))
                dialog->reject();
        }
        return true;
    }
    case Qt::Key_Period: {
        keyEvent->accept();
        QString text = property("inputText").toString().trimmed();
        // A second point is ignored. Otherwise it goes in at the cursor: "27" with the cursor at 1
        // becomes "2.7" with the cursor at 2.
        if (!text.contains(QLatin1Char('.'))) {
            const int cursor = qBound(0, property("cursorPos").toInt(), text.size());
            text.insert(cursor, QLatin1Char('.'));
            emit specialKeyHandled(text, cursor + 1, 0, cursor + 1);
        }
        return true;
    }
    case Qt::Key_plusminus: {
        keyEvent->accept();
        QString text = property("inputText").toString().trimmed();
        const QVariant startProperty = property("selectionStart");
        // Without a selectionStart property start is -1, so the branch that replaces a fully
        // selected number is not taken.
        const int start = startProperty.isValid() ? startProperty.toInt() : -1;
        const int length = property("selectionLen").toInt();
        const QString unit = getCurrentUnit();
        int position = 1;
        // When everything in front of the unit is selected, the sign starts a new number: "2.7
        // GHz" with 4 characters selected becomes "-GHz" with the cursor at 1.
        if (start == 0 && length == text.size() - unit.size()) {
            text = QStringLiteral("-") + unit;
        } else if (text.isEmpty()) {
            text = QStringLiteral("-");
        } else if (text.startsWith(QLatin1Char('+'))) {
            text[0] = QLatin1Char('-');
        } else if (text.startsWith(QLatin1Char('-'))) {
            // A second press takes the sign away again: "-2.7" becomes "2.7" with the cursor at 0.
            text.remove(0, 1);
            position = 0;
        } else {
            text.prepend(QLatin1Char('-'));
        }
        emit specialKeyHandled(text, position, 0, position);
        return true;
    }
    default:
        if (replaceShownUnit(keyEvent))
            return true;
        return QObject::event(event);
    }
}

// A unit letter typed right after the number takes the place of the unit still shown behind
// it: "2.7" then "G" in front of " GHz" reads "2.7G", not "2.7G GHz". An "e" is an exponent.
bool BaseUnitAdapter::replaceShownUnit(QKeyEvent *event)
{
    const QString typed = event->text();
    if (typed.size() != 1 || !typed.at(0).isLetter() ||
        typed.compare(QLatin1String("e"), Qt::CaseInsensitive) == 0)
        return false;
    const QString unit = getCurrentUnit();
    const QString text = property("inputText").toString();
    const int cursor = qBound(0, property("cursorPos").toInt(), text.size());
    // The replacement applies just when nothing but the unit stands behind the cursor, so a letter
    // typed inside the number is left to the default handling.
    if (unit.trimmed().isEmpty() || text.mid(cursor).trimmed() != unit.trimmed())
        return false;
    const QString replaced = text.left(cursor).trimmed() + typed;
    event->accept();
    emit specialKeyHandled(replaced, replaced.size(), 0, replaced.size());
    return true;
}

void BaseUnitAdapter::confirm(QKeyEvent *event)
{
    QDialog *dialog = qobject_cast<QDialog *>(parent());
    const QString text = property("inputText").toString().trimmed();
    // The key's text names the unit, so a unit key can confirm and choose the unit at once. A
    // plain Return carries a line break, which means no unit was chosen.
    QString unit = event->text();
    if (unit == QLatin1String("\n") || unit == QLatin1String("\r"))
        unit.clear();
    double value = convertInputTextToValue(text, unit);

    // Tested before limiting, because the limit would turn infinity into the top of the range and
    // accept it.
    if (!std::isfinite(value)) {
        // No number, infinite or NaN: keep the value and leave the entry open with the stored text.
        emit specialKeyHandled(d->inputText, numericPartLength(d->inputText), 0, 0);
        emit inputRejected(tr("\"%1\" is not a valid number").arg(text));
        return;
    }

    value = clampToValidator(d->validator, value);
    d->lastAcceptedInputText = text;
    // An unchanged value leaves the stored text as it was. editingFinished is still emitted, so
    // receivers also hear of a confirmation that changed nothing.
    if (value != d->realValue) {
        d->realValue = value;
        d->inputText = convertFromBaseValue(value, unit);
    }
    emit editingFinished(d->realValue);
    if (dialog) {
        if (dialog->isModal())
            dialog->accept();
        else
            dialog->close();
    }
}

} // namespace Controls
