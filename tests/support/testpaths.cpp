/*
 * Works out the folders tests use. The installation root and the grab root come from an
 * environment variable if it is set, else from a path compiled in; the server and application
 * paths build on the installation root.
 */
#include "testpaths.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QVariant>

namespace TestPaths {
QString installTree()
{
    const QByteArray fromEnv = qgetenv("LUMETRA_INSTALL_TREE");
    return QDir::cleanPath(fromEnv.isEmpty() ? QStringLiteral(LUMETRA_INSTALL_TREE_PATH)
                                             : QString::fromLocal8Bit(fromEnv));
}

QString tessoradExecutable()
{
    return installTree() + QStringLiteral("/server/Tessorad");
}

void useInstalledConfiguration()
{
    // Without an application object this does nothing, so create that first.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty("vnaApplicationDirPath", installTree() + QStringLiteral("/bin"));
}

QString grabFolder(const QString &subject)
{
    const QByteArray fromEnv = qgetenv("LUMETRA_GRAB_DIR");
    const QString root =
        fromEnv.isEmpty() ? QStringLiteral(LUMETRA_GRAB_ROOT_PATH) : QString::fromLocal8Bit(fromEnv);
    const QString folder = QDir::cleanPath(QDir(root).absoluteFilePath(subject));
    QDir().mkpath(folder);
    return folder;
}
} // namespace TestPaths
