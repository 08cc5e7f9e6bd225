#ifndef LUMETRA_TESTS_VIRTUALDISPLAY_H
#define LUMETRA_TESTS_VIRTUALDISPLAY_H

#include "testchildprocess.h"

#include <QStandardPaths>
#include <QString>
#include <QStringList>

// An X server of the test's own, started before the application object, for what only a real
// window system shows (which window has the keyboard) and for the installed program's window.
struct VirtualDisplay
{
    TestChildProcess server;
    QString display;
    QString error;

    bool start(int width, int height)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            error = QStringLiteral("Xvfb is not installed");
            return false;
        }
        // -displayfd picks a free display and reports its number on our pipe.
        server.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("%1x%2x24").arg(width).arg(height)});
        if (!server.waitForStarted(10000)) {
            error = server.errorString();
            return false;
        }
        QByteArray number;
        while (!number.contains('\n') && server.waitForReadyRead(20000))
            number += server.readAllStandardOutput();
        number = number.trimmed();
        if (number.isEmpty()) {
            error = QStringLiteral("Xvfb reported no display");
            return false;
        }
        display = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }

    ~VirtualDisplay()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished(2000);
        }
    }
};

#endif
