/* halyard: the instrument client library. */
#ifndef HALYARD_HALYARD_H
#define HALYARD_HALYARD_H

#include "halyard/halyard_export.h"

#endif
