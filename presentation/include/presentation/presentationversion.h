/*
 * Exports one function returning the library version as a C string.
 */
#ifndef PRESENTATION_PRESENTATIONVERSION_H
#define PRESENTATION_PRESENTATIONVERSION_H

#include "presentation/presentation_export.h"

namespace Presentation {
PRESENTATION_EXPORT const char *libraryVersion();
}

#endif
