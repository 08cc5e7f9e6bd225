#ifndef LUMETRA_CONTROLS_MESSAGEDIALOG_H
#define LUMETRA_CONTROLS_MESSAGEDIALOG_H

#include "controls/controls_export.h"
#include "controls/dialog.h"

#include <QList>
#include <QString>

class QLabel;
class QPushButton;

namespace Controls {

// A message with a confirm and an optional cancel button.
class CONTROLS_EXPORT MessageDialog : public Dialog
{
    Q_OBJECT
public:
    enum EMsgType {
        MsgNone = 0,
        MsgSuccess = 1,
        MsgInformation = 2,
        MsgQuestion = 3,
        MsgWarning = 4,
        MsgError = 5,
        MsgCritical = 6,
        MsgNotice = 7,
    };
    Q_ENUM(EMsgType)

    // What a shown dialog said; kept for tests and diagnostics.
    struct Record
    {
        QString title;
        QString text;
        int type = 0;
        QString confirmText;
        QString cancelText;
        bool cancelVisible = false;
        QString picture; // the picture a question dialog shows, if any
    };

    explicit MessageDialog(QWidget *parent = nullptr);
    ~MessageDialog() override;

    void setButtonTexts(const QString &cancelText, const QString &confirmText);
    void setCancelButtonVisible(bool visible);
    bool isCancelButtonVisible() const;
    // Sets text and type and shows the dialog (without waiting).
    void showMessage(const QString &text, int type);

    QString text() const;
    int messageType() const { return m_type; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    Record record() const;

    // With a scripted answer queued, exec returns it at once instead of waiting for a person
    // (QDialog::Accepted presses confirm). For tests only.
    static void setScriptedAnswers(const QList<int> &answers);
    // For the library's other question dialogs: records the question and, with an answer
    // queued, gives it (true) instead of asking a person.
    static bool answerFromScript(const Record &question, int *answer);
    static int scriptedAnswersLeft();
    // Every dialog that ran exec, oldest first; cleared by takeRecords.
    static QList<Record> takeRecords();

    int exec() override;

signals:
    void okBtnClick();
    void cancelBtnClick();

private:
    QLabel *m_icon;
    QLabel *m_text;
    QPushButton *m_ok;
    QPushButton *m_cancel;
    int m_type = MsgNone;
};

} // namespace Controls

#endif
