// Internal functions carry default visibility so the white-box tests can reach them through the
// shared library itself (one registry, one copy of every static); the public interface is still
// only halyard.h.
#ifndef HALYARD_INTERNAL_EXPORT_H
#define HALYARD_INTERNAL_EXPORT_H

#include "halyard/halyard_export.h"

#define HALYARD_INTERNAL HALYARD_EXPORT

#endif
