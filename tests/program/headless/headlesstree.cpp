/*
 * Builds a throwaway installation for one test and runs the program inside it as a child process.
 * The tree's constructor lays out the folders, links the executables and prepares the environment;
 * writeSettings then has to run before a start that needs ports, since it also picks the
 * forwarding port. LumetraProcess keeps a reference to its tree, so the tree must outlive it, but
 * copies the environment at construction: later changes to the tree's environment don't reach it.
 */
#include "headlesstree.h"

#include "testpaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <unistd.h>

namespace {

const QString TestUser = QStringLiteral("lumetra-headless-test");

bool linkOrCopy(const QString &from, const QString &to)
{
    // A hard link keeps the program's own folder here without copying 25 MB per test.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from));
}

} // namespace

// The first folder sits beside the installation because a hard link can't cross file systems. The
// second has a short name since the control socket lives there and Unix socket paths are limited
// to roughly a hundred bytes.
HeadlessTree::HeadlessTree()
    : m_dir(QDir::cleanPath(TestPaths::installTree() + QStringLiteral("/../headless-test-XXXXXX"))),
      m_tmp(QDir::tempPath() + QStringLiteral("/lh-XXXXXX"))
{
    if (!m_dir.isValid() || !m_tmp.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    QDir root(m_dir.path());
    for (const char *folder : {"bin", "server", "configuration", "home"})
        root.mkpath(QLatin1String(folder));
    if (!linkOrCopy(TestPaths::installTree() + QStringLiteral("/bin/Lumetra"), program())) {
        m_error = QStringLiteral("cannot place bin/Lumetra");
        return;
    }
    if (!QFile::link(TestPaths::tessoradExecutable(), root.filePath(QStringLiteral("server/Tessorad")))) {
        m_error = QStringLiteral("cannot place server/Tessorad");
        return;
    }
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    m_environment.insert(QStringLiteral("USER"), TestUser);
    m_environment.remove(QStringLiteral("USERNAME"));
    // Set XDG folders would take precedence over HOME and lead out of the private tree.
    m_environment.remove(QStringLiteral("XDG_DATA_HOME"));
    m_environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    m_environment.insert(QStringLiteral("TMPDIR"), m_tmp.path());
    m_valid = true;
}

QString HeadlessTree::program() const
{
    return m_dir.filePath(QStringLiteral("bin/Lumetra"));
}

QString HeadlessTree::configurationFile() const
{
    return m_dir.filePath(QStringLiteral("configuration/settings.ini"));
}

bool HeadlessTree::writeSettings(quint16 port, const QString &thermalSection)
{
    // Nothing need be listening on the given port yet, so the system may hand out the same number
    // again.
    do
        m_forwardingPort = freePort();
    while (m_forwardingPort == port);
    QFile file(configurationFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "[Device]\naddr=127.0.0.1\nport=" + QByteArray::number(port) + "\n\n";
    // A caller's section replaces the default whole, so it must bring its own header line.
    text += thermalSection.isEmpty()
                ? QByteArray("[RfuThermalControl]\nEnabled=false\nTargetTemperatureC=45.0\n")
                : thermalSection.toUtf8();
    text += "\n[ScpiForwarding]\nListenPort=" + QByteArray::number(m_forwardingPort) + "\n";
    return file.write(text) == text.size();
}

QString HeadlessTree::controlSocketPath() const
{
    // Built from the constructor's home and user, not from m_environment: overriding HOME or USER
    // there leaves this path unchanged.
    const QByteArray material =
        (m_dir.filePath(QStringLiteral("home")) + QLatin1Char('|') + TestUser).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex();
    return m_tmp.path() + QStringLiteral("/vna-gui-headless-control-") + QString::fromLatin1(digest.left(20));
}

quint16 HeadlessTree::freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

LumetraProcess::LumetraProcess(const HeadlessTree &tree) : m_tree(tree)
{
    m_process.setProcessEnvironment(tree.environment());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

LumetraProcess::~LumetraProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void LumetraProcess::start(const QStringList &arguments)
{
    m_process.start(m_tree.program(), arguments);
}

int LumetraProcess::run(const QStringList &arguments, int timeoutMs)
{
    start(arguments);
    if (!waitForFinished(timeoutMs))
        return -1;
    // A crash also gives -1, so a signal number is never taken for an exit code.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString LumetraProcess::output()
{
    // Bytes are kept and decoded as a whole, so a UTF-8 character split between two reads
    // survives. Output of earlier starts stays in front.
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

bool LumetraProcess::waitForOutput(const QString &fragment, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!output().contains(fragment)) {
        // One more read catches what arrived between the loop's check and the process's end.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return output().contains(fragment);
        // Other children of the test are read through the event loop meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        m_process.waitForReadyRead(50);
    }
    return true;
}

bool LumetraProcess::waitForFinished(int timeoutMs)
{
    // QProcess::waitForFinished returns false for a process that has already ended, hence the
    // state check first.
    const bool done = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    output();
    return done;
}
