#include "visa.h"
