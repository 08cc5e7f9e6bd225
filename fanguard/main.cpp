/*
 * Hands the command line to fanGuardMain and returns its exit code.
 */
#include "fanguardmain.h"

int main(int argc, char *argv[])
{
    return fanGuardMain(argc, argv);
}
