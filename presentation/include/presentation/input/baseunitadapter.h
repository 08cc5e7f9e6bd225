#ifndef PRESENTATION_INPUT_BASEUNITADAPTER_H
#define PRESENTATION_INPUT_BASEUNITADAPTER_H

#include "presentation/presentation_export.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QKeyEvent;
class QValidator;

namespace Controls {

// The non-visual model behind a numeric entry: value, display text, unit conversion and the
// keys of the entry. The touch keypad mirrors its editor into the dynamic properties
// "inputText", "cursorPos", "selectionStart" and "selectionLen" and delivers key presses here.
class PRESENTATION_EXPORT BaseUnitAdapter : public QObject
{
    Q_OBJECT
public:
    enum EscKeyPolicy { EscRestoreInput = 0, EscRejectDialog = 1 };
    Q_ENUM(EscKeyPolicy)

    using KeyCallback = std::function<bool(QKeyEvent *)>;

    explicit BaseUnitAdapter(QObject *parent = nullptr);
    ~BaseUnitAdapter() override;

    static QString adapterType();

    virtual void setRealValue(double value);
    double getRealValue() const;

    virtual QString convertFromBaseValue(double value, QString unit);
    // The number in front of the unit suffix; NaN when the text holds no number.
    virtual double convertToBase(const QString &text);
    virtual QStringList availableUnits();

    QString getCurrentUnit() const;
    void resetSelectionToNumericPart(int &cursor, int &start, int &length) const;

    QString getInputText() const;
    void setInputText(const QString &text);
    QString getLastAcceptedInputText() const;

    int decimals() const;
    void setDecimals(int decimals);
    void setPreserveTrailingZeros(bool preserve);
    bool preserveTrailingZeros() const;
    void setValidator(QValidator *validator);
    QValidator *validator() const;
    void setEscKeyPolicy(EscKeyPolicy policy);
    EscKeyPolicy escKeyPolicy() const;

    // An empty callback removes the entry for the key.
    void setKeyCallback(int key, const KeyCallback &callback);

signals:
    void stepBy(double value, int step);
    void editingFinished(double value);
    void specialKeyHandled(QString text, int selectionStart, int selectionLength, int cursorPosition);
    void cursorPosCrossUnit(QString inputText, int selectionStart, int selectionLength, int cursorPosition,
                            int oldCursorPosition);
    // A confirmation was refused (no number, infinite or NaN); the value and the dialog stay.
    void inputRejected(const QString &message);

protected:
    bool event(QEvent *event) override;
    double convertInputTextToValue(const QString &text, QString &unit);

private:
    void confirm(QKeyEvent *event);
    int numericPartLength(const QString &text) const;
    bool replaceShownUnit(QKeyEvent *event);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Controls

#endif
