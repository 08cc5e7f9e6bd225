#ifndef LUMETRA_RUNTIME_PROGRAMENTRY_H
#define LUMETRA_RUNTIME_PROGRAMENTRY_H

#include <QString>
#include <QStringList>

class QCommandLineParser;

struct LaunchMode
{
    bool headless = false;
    bool stopHeadless = false;
};

// Looks only for "--stop-no-gui" (headless, stop client) and "--no-gui" (headless), before any
// Qt application object exists.
LaunchMode preParseLaunchMode(int argc, char *argv[]);

// The program's options with their help texts, for "--help" and the usage check.
void addProgramOptions(QCommandLineParser &parser);

// Arguments the program does not know are dropped (and named in ignored), so a parser only
// ever sees its own options; a known option keeps the argument after it as its value.
QStringList knownProgramArguments(const QStringList &arguments, QStringList *ignored = nullptr);

// The whole program: mode choice, usage check, then the GUI or the headless start-up.
int runLumetra(int argc, char *argv[]);

#endif
