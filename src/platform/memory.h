#pragma once
// The process's heap, as the system allocator keeps it.

namespace glyphbarn_lib::platform {

// Hands the free pages of every heap arena back to the system (after a pass that freed many
// large buffers; the allocator otherwise keeps them for later allocations).
void return_free_memory();

}  // namespace glyphbarn_lib::platform
