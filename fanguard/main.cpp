#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << "Ventrik: the fan guard is not available in this build" << Qt::endl;
    return 2;
}
