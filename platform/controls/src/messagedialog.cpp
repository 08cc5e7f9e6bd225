/*
 * Builds the message box and lets a script answer it in place of a person. showMessage fills in
 * text and icon and shows the box, while exec waits for an answer; when answers are queued,
 * showMessage leaves the box off screen and exec takes the first one. Answers and records live in
 * one Script shared by all dialogs, and its mutex is held for each access.
 */
#include "controls/messagedialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariant>

namespace Controls {

namespace {

// Answers are used up from the front and records are appended at the end; mutex guards both lists.
struct Script
{
    QMutex mutex;
    QList<int> answers;
    QList<MessageDialog::Record> records;
};

Script &script()
{
    static Script s;
    return s;
}

} // namespace

MessageDialog::MessageDialog(QWidget *parent)
    : Dialog(parent), m_icon(new QLabel(contentWidget())), m_text(new QLabel(contentWidget())),
      m_ok(new QPushButton(tr("OK"), contentWidget())),
      m_cancel(new QPushButton(tr("Cancel"), contentWidget()))
{
    m_icon->setObjectName(QStringLiteral("messageIconLabel"));
    m_text->setObjectName(QStringLiteral("messageTextLabel"));
    m_ok->setObjectName(QStringLiteral("messageOkButton"));
    m_cancel->setObjectName(QStringLiteral("messageCancelButton"));
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(320);
    auto *row = new QHBoxLayout;
    row->addWidget(m_icon);
    row->addWidget(m_text, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    auto *layout = new QVBoxLayout(contentWidget());
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addLayout(row, 1);
    layout->addLayout(buttons);
    // Enter confirms unless another auto-default button has the focus.
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        emit okBtnClick();
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        emit cancelBtnClick();
        reject();
    });
}

MessageDialog::~MessageDialog() = default;

void MessageDialog::setButtonTexts(const QString &cancelText, const QString &confirmText)
{
    m_cancel->setText(cancelText);
    m_ok->setText(confirmText);
}

// The wish is kept in a property because isVisible is false for every child while the dialog
// itself is hidden.
void MessageDialog::setCancelButtonVisible(bool visible)
{
    m_cancel->setVisible(visible);
    m_cancel->setProperty("wanted", visible);
}

bool MessageDialog::isCancelButtonVisible() const
{
    return m_cancel->property("wanted").toBool();
}

QString MessageDialog::text() const
{
    return m_text->text();
}

MessageDialog::Record MessageDialog::record() const
{
    return {windowTitle(),    m_text->text(),          m_type, m_ok->text(),
            m_cancel->text(), isCancelButtonVisible(), {}};
}

void MessageDialog::showMessage(const QString &text, int type)
{
    m_type = type;
    m_text->setText(text);
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    if (type == MsgQuestion)
        icon = QStyle::SP_MessageBoxQuestion;
    else if (type == MsgWarning)
        icon = QStyle::SP_MessageBoxWarning;
    else if (type == MsgError || type == MsgCritical)
        icon = QStyle::SP_MessageBoxCritical;
    m_icon->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
    adjustSize();
    // The lock ends before show, since the mutex is not recursive and code run by showing may
    // reach the script again.
    Script &s = script();
    {
        QMutexLocker locker(&s.mutex);
        if (!s.answers.isEmpty())
            return; // exec answers from the script; nothing is put on screen
    }
    show();
}

// The record is taken before the answer, so scripted and real runs are both logged. The lock must
// be gone before Dialog::exec: its event loop can open another dialog that needs the same mutex.
// -1 stands for no answer, so queued values must not be negative.
int MessageDialog::exec()
{
    Script &s = script();
    int answer = -1;
    {
        QMutexLocker locker(&s.mutex);
        s.records.append(record());
        if (!s.answers.isEmpty())
            answer = s.answers.takeFirst();
    }
    if (answer < 0)
        return Dialog::exec();
    // As with a click, the button signal goes out before finished. With answers {1, 0}, the first
    // exec emits okBtnClick and returns 1, the second emits cancelBtnClick and returns 0.
    if (answer == QDialog::Accepted)
        emit okBtnClick();
    else
        emit cancelBtnClick();
    setResult(answer);
    hide();
    emit finished(answer);
    return answer;
}

// The question is recorded even when false is returned; *answer is then left untouched, and the
// caller has to ask a person.
bool MessageDialog::answerFromScript(const Record &question, int *answer)
{
    Script &s = script();
    QMutexLocker locker(&s.mutex);
    s.records.append(question);
    if (s.answers.isEmpty())
        return false;
    *answer = s.answers.takeFirst();
    return true;
}

void MessageDialog::setScriptedAnswers(const QList<int> &answers)
{
    QMutexLocker locker(&script().mutex);
    script().answers = answers;
}

int MessageDialog::scriptedAnswersLeft()
{
    QMutexLocker locker(&script().mutex);
    return script().answers.size();
}

// Copying and clearing under one lock keeps a record added meanwhile from being lost.
QList<MessageDialog::Record> MessageDialog::takeRecords()
{
    QMutexLocker locker(&script().mutex);
    QList<Record> records = script().records;
    script().records.clear();
    return records;
}

} // namespace Controls
