#pragma once

// The Ventrik program: parses the command line, loads the profile and runs the guard.
int fanGuardMain(int argc, char *argv[]);
