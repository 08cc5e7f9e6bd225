#ifndef LUMETRA_CONTROLS_SAVEFILEDLG_H
#define LUMETRA_CONTROLS_SAVEFILEDLG_H

#include "controls/filedialogs.h"

#endif
