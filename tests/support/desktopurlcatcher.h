#ifndef LUMETRA_TESTS_DESKTOPURLCATCHER_H
#define LUMETRA_TESTS_DESKTOPURLCATCHER_H

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

// Takes the URLs of one scheme that the program hands to the desktop (QDesktopServices::openUrl)
// for as long as it lives, so a test sees which folder a button opens without a file manager.
class DesktopUrlCatcher : public QObject
{
    Q_OBJECT

public:
    explicit DesktopUrlCatcher(const QString &scheme = QStringLiteral("file"));
    ~DesktopUrlCatcher() override;

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url);

private:
    QString m_scheme;
};

#endif
