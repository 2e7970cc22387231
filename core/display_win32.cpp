// Windows has no X display: its window errors are return values.
#include "core/runtime.h"

void runtime_survive_display_errors(void) {}
