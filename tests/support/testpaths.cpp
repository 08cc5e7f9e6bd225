#include "testpaths.h"

#include <QByteArray>
#include <QDir>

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
} // namespace TestPaths
