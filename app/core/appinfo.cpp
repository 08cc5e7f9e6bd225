/*
 * Derives installation paths from the running executable's folder, not the working directory, so
 * QCoreApplication must already exist.
 */
#include "appinfo.h"

#include <QCoreApplication>
#include <QDir>

namespace AppInfo {
QString installationRoot()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

QString serverExecutablePath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../server/Tessorad"));
}
} // namespace AppInfo
