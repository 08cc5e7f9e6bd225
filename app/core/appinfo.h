#ifndef LUMETRA_APPINFO_H
#define LUMETRA_APPINFO_H

#include <QString>

namespace AppInfo {
// Folder of the running installation tree (the folder that holds bin/, server/, configuration/).
QString installationRoot();
QString serverExecutablePath();
} // namespace AppInfo

#endif
