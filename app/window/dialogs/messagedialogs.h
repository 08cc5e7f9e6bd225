#ifndef LUMETRA_MAINWINDOW_MESSAGEDIALOGS_H
#define LUMETRA_MAINWINDOW_MESSAGEDIALOGS_H

#include <QString>

class QWidget;

// Blocking, application-modal messages the user acknowledges; returns QDialog's result.
int showMessageDialog(QWidget *parent, const QString &title, const QString &text, int type, bool showCancel,
                      const QString &okText = QString(), const QString &cancelText = QString());
void showErrorMessage(QWidget *parent, const QString &title, const QString &text);
void showInformationMessage(QWidget *parent, const QString &title, const QString &text);
void showWarningMessage(QWidget *parent, const QString &title, const QString &text);

// A short, non-blocking message on the shared notification widget.
void showNotification(const QString &text);

#endif
