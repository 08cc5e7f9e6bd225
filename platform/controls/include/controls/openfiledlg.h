#ifndef LUMETRA_CONTROLS_OPENFILEDLG_H
#define LUMETRA_CONTROLS_OPENFILEDLG_H

#include "controls/filedialogs.h"

#endif
