#include "common/placement.h"
