#pragma once
// The process's heap, as the system allocator keeps it.

#include <cstddef>

namespace glyphbarn_lib::platform {

// Hands the free pages of every heap arena back to the system (after a pass that freed many
// large buffers; the allocator otherwise keeps them for later allocations).
void return_free_memory();

// Asks the system to back the whole 2 MiB-aligned stretches of [data, data + size) with huge
// pages (a large buffer then faults in a few times instead of once per 4 KiB page, and is read
// with fewer address-translation misses). Only a hint: nothing changes where it is not honoured.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace glyphbarn_lib::platform
