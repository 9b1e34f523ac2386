#include "dcr_reference.h"
