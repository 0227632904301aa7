#include "common/folders.h"
