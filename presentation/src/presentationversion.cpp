/*
 * Returns the library version as a string literal that callers must not free.
 */
#include "presentation/presentationversion.h"

namespace Presentation {
const char *libraryVersion()
{
    return "0.1.0";
}
} // namespace Presentation
