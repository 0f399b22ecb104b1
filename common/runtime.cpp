#include "common/runtime.h"

ProcessRuntime Runtime;
