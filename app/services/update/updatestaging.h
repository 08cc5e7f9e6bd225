#ifndef LUMETRA_UPDATE_UPDATESTAGING_H
#define LUMETRA_UPDATE_UPDATESTAGING_H

#include <QString>
#include <QStringList>
#include <memory>

class QTemporaryDir;
struct UpdatePackageInfo;

// Writes a checked package (or the built-in firmware) out of memory into a fresh temporary
// folder, so the firmware job and Updrell work on plain files. Every file is checked against
// the package's own manifest once more on the way out: only what the manifest vouches for is
// written, each under the package root.
class UpdateStaging
{
public:
    UpdateStaging();
    ~UpdateStaging();

    // A new folder each call; the previous one stays on disk until discard() (Updrell may be
    // reading it). builtInFirmware stages only the firmware payload, at the folder itself.
    bool stage(const UpdatePackageInfo &package, bool builtInFirmware, QString *error);
    // Removes every folder this object staged into and forgets them.
    void discard();
    // Keeps the latest folder on disk for Updrell; discard() no longer touches it.
    void handOver();

    QString stagingFolder() const;
    QString stagingRoot() const { return m_root; }
    QString controlFolder() const;

    static QString folderTemplate();
    // After the restarted program has read Updrell's result: removes the staging folder that holds
    // that result file (folder/control/result.json), when it is one of ours in the temporary folder.
    // A failed update whose journal is still in the installation keeps it: its backup is in there.
    static bool removeFinished(const QString &resultFile, bool succeeded, const QString &installationRoot);

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QStringList m_leftovers;
    QString m_root;
};

// Where Updrell comes from: the package's own when it brings a new GUI, else the installed one.
QString maintenanceExecutablePath(const QString &stagingRoot, const QString &installationRoot,
                                  const QStringList &components);

struct MaintenanceCommand
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
};

struct MaintenanceHandOverInput
{
    QString stagingRoot;
    QString controlFolder;
    QString installationRoot;
    QString maintenanceExecutable;
    qint64 processId = 0;
    QStringList components;
    QString updateMarker;
    QString maintenanceLock;
    QString admissionToken;
    bool hasDevice = false;
    QString deviceSerial;
    QString deviceDriver;
};

MaintenanceCommand maintenanceCommand(const MaintenanceHandOverInput &input);

#endif
