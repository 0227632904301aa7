#pragma once

// The program's general-purpose routines, for any window of the program.
#include "common/desktop.h"
#include "common/existence.h"
#include "common/folders.h"
#include "common/paths.h"
#include "common/placement.h"
#include "common/wholefile.h"
