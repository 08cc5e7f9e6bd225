/*
 * Hands the command line to Updrell::maintenanceMain and returns its result as the exit code.
 */
#include "updrellflow.h"

int main(int argc, char *argv[])
{
    return Updrell::maintenanceMain(argc, argv);
}
