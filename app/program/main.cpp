/*
 * Hands the command line to runLumetra and returns its exit code.
 */
#include "runtime/programentry.h"

int main(int argc, char *argv[])
{
    return runLumetra(argc, argv);
}
