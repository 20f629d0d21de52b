#pragma once
#include "testing/gpu_test_context.h"  // IWYU pragma: export (moved to the shared test support)
