/*
 * Shows messages to the user, either in a modal dialog that blocks until it is closed or through
 * the shared notification widget; the error, information and warning variants differ only in the
 * type they pass to showMessageDialog().
 */
#include "dialogs/messagedialogs.h"

#include "controls/messagedialog.h"
#include "controls/notificationmessage.h"

#include <QCoreApplication>

int showMessageDialog(QWidget *parent, const QString &title, const QString &text, int type, bool showCancel,
                      const QString &okText, const QString &cancelText)
{
    // Lives on the stack and is destroyed on return, so it has to be run with exec(); a plain
    // show() would return at once and take the dialog with it.
    Controls::MessageDialog dialog(parent);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setCancelButtonVisible(showCancel);
    // A free function has no tr() of its own, so the default captions are looked up in the
    // "QObject" context.
    const QString confirm = okText.isEmpty() ? QCoreApplication::translate("QObject", "OK") : okText;
    // Stays empty when the button is hidden, and a cancelText passed in that case is ignored.
    QString cancel;
    if (showCancel)
        cancel = cancelText.isEmpty() ? QCoreApplication::translate("QObject", "Cancel") : cancelText;
    dialog.setButtonTexts(cancel, confirm);
    dialog.showMessage(text, type);
    dialog.setWindowTitle(title);
    return dialog.exec();
}

void showErrorMessage(QWidget *parent, const QString &title, const QString &text)
{
    // The result is dropped, since there is no Cancel button and so no choice to report.
    showMessageDialog(parent, title, text, Controls::MessageDialog::MsgError, false);
}

void showInformationMessage(QWidget *parent, const QString &title, const QString &text)
{
    showMessageDialog(parent, title, text, Controls::MessageDialog::MsgInformation, false);
}

void showWarningMessage(QWidget *parent, const QString &title, const QString &text)
{
    showMessageDialog(parent, title, text, Controls::MessageDialog::MsgWarning, false);
}

void showNotification(const QString &text)
{
    Controls::NotificationMessage::instance()->showMessage(text, Controls::MessageDialog::MsgWarning,
                                                           nullptr);
}
