#ifndef LUMETRA_PROFILE_NUMKEYBOARD_H
#define LUMETRA_PROFILE_NUMKEYBOARD_H

#include "profile/profile_export.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Profile {

class BaseProfile;
class INumProfileAdapter;

// The shared on-screen keypad for numeric profiles. It edits a text of its own and, on
// confirm, fixes it up through the adapter and sets it; step keys step the profile at once.
// The caller keeps the profile and the adapter alive until the closing callback has run and
// deletes them itself.
class PROFILE_EXPORT NumKeyboard : public QWidget
{
    Q_OBJECT
public:
    // Where the keypad opens: centred over the main window, beside the anchor (right of it,
    // left when there is no room), or below it.
    enum ShowPos { ShowCenter = 0, ShowBeside = 1, ShowBelow = 2 };
    Q_ENUM(ShowPos)

    static NumKeyboard *instance();

    // A keypad already open for another profile is cancelled first.
    void showPopup(BaseProfile *profile, INumProfileAdapter *adapter, QWidget *anchor, int showPos,
                   std::function<void()> closed);
    // closed receives true when the entry was confirmed.
    void showPopupWithResult(BaseProfile *profile, INumProfileAdapter *adapter, QWidget *anchor, int showPos,
                             std::function<void(bool)> closed);

    bool isOpen() const { return m_adapter != nullptr; }
    QString indicatorText() const;
    QLineEdit *indicator() const { return m_indicator; }
    // Keys by object name: "btn0" ... "btn9", "btnP" (point), "btnSign", "btnBack", "btnClear",
    // "btnUp", "btnDown", "btnOk", "btnCancel", "btnUnit0" ... for the unit keys.
    QPushButton *key(const QString &name) const;

    // Confirms the text on the indicator (with the unit, when given).
    void confirm(const QString &unit = QString());
    void cancel();

    // With scripted entries queued, showPopup takes the next one from the event loop instead
    // of waiting for a person: a text is typed and confirmed, an empty text cancels. Tests only.
    static void setScriptedEntries(const QStringList &entries);
    static int scriptedEntriesLeft();

signals:
    void closed(bool accepted);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    NumKeyboard();
    ~NumKeyboard() override;

    void open(BaseProfile *profile, INumProfileAdapter *adapter, QWidget *anchor, int showPos,
              std::function<void(bool)> closed);
    void finish(bool accepted);
    void place(QWidget *anchor, int showPos);
    void rebuildUnits();
    void insertText(const QString &text);

    QLabel *m_title;
    QLineEdit *m_indicator;
    QGridLayout *m_units;
    QList<QPushButton *> m_unitKeys;
    QPointer<BaseProfile> m_profile;
    INumProfileAdapter *m_adapter = nullptr;
    std::function<void(bool)> m_closed;
    bool m_fresh = true;
};

} // namespace Profile

#endif
