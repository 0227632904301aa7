#pragma once

// The program's general-purpose routines, for any window of the program.
#include "desktop.h"
#include "existence.h"
#include "folders.h"
#include "paths.h"
#include "placement.h"
#include "wholefile.h"
