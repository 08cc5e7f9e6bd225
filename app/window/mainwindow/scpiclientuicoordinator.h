#ifndef LUMETRA_MAINWINDOW_SCPICLIENTUICOORDINATOR_H
#define LUMETRA_MAINWINDOW_SCPICLIENTUICOORDINATOR_H

// The interface the forwarding controller drives lives with the controller.
#include "scpiforward/scpiforwardingcontroller.h"

#endif
