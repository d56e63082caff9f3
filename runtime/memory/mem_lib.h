// The memory package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_MEMORY_MEM_LIB_H
#define ZYN_RUNTIME_MEMORY_MEM_LIB_H

#include <zyn/allocator.h>

// The task package's allocator: a counted, locked allocator that lives until both its owner
// destroyed it and the last block it handed out was freed. Its record, name copy and mutex come
// from an operating-system allocator named "_TaskAllocator". Allocations are counted under its
// mutex; the count starts at 1 for the owner. Destroy drops the owner's count; the allocator is
// released when the count reaches 0. A failed reallocation frees nothing and leaves the count.
// Null when it cannot be made.
KAllocator* KTaskAllocatorNew(Gsv* gsv, const char* name);

// Ends the memory package's record (its mutex) and returns it to the OS layer; MEM_destroy does it
// before it frees the block, and a start-up that fails before the block holds the state does it
// for its prepared state.
void MemPkgRelease(Gsv* gsv);

#endif
