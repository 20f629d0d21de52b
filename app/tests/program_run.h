#pragma once
#include "testing/program_run.h"  // IWYU pragma: export (moved to the shared test support)
