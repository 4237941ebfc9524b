#include "platform/memory.h"

#include <malloc.h>

namespace glyphbarn_lib::platform {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace glyphbarn_lib::platform
