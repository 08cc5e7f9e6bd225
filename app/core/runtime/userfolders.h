#ifndef LUMETRA_RUNTIME_USERFOLDERS_H
#define LUMETRA_RUNTIME_USERFOLDERS_H

#include <QString>
#include <functional>

// Where the user's files go: presets and setups, exports and limit tables in "data", screenshots
// in "images". Every kind shares one base: the installation (the folder above bin/) when its
// folders can be written, otherwise the user's own data folder (QStandardPaths' AppDataLocation),
// as a system installation cannot be written by its users.
namespace UserFolders {

enum class Kind { Data, Images };

QString folderName(Kind kind);
// The base for installRoot and userRoot: installRoot when canWrite holds for each kind's folder
// under it, else userRoot.
QString chooseBase(const QString &installRoot, const QString &userRoot,
                   const std::function<bool(const QString &folder)> &canWrite);
// True when folder exists or can be made, and a file can be created in it.
bool canWriteFolder(const QString &folder);

QString installationRoot();
QString userDataRoot();
QString base();
// The kind's folder under base(), created when missing.
QString folder(Kind kind);

// The test reports' base: "reports" beside the installation's data when it can be written, else
// "Lumetra Reports" in the user's documents folder. Both are where an operator looks for them.
QString chooseReportsFolder(const QString &installRoot, const QString &documentsRoot,
                            const std::function<bool(const QString &folder)> &canWrite);
QString documentsRoot();
// The reports' base of this installation, created when missing.
QString reportsFolder();

// Tests: another installation root, another write check (empty restores the defaults).
void setInstallationRootOverride(const QString &root);
void setWriteCheckOverride(const std::function<bool(const QString &folder)> &canWrite);

} // namespace UserFolders

#endif
