#include "common/desktop.h"
