#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << "Updrell: the maintenance installer is not available in this build" << Qt::endl;
    return 2;
}
