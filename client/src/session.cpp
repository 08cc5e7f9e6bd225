#include "halyard/halyard.h"
