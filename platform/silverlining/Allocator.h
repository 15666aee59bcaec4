// The kit's memory: every kit object is allocated and freed through the
// allocator in force (the default one unless the program sets its own).
#pragma once

#include <cstddef>

namespace SilverLining
{
    class Allocator
    {
    public:
        virtual ~Allocator() = default;
        virtual void* alloc(size_t bytes);
        virtual void dealloc(void* p);

        /// The allocator in force: the one set, else the default instance.
        static Allocator* GetAllocator();
        /// Sets the allocator for kit objects made from now on; null goes back
        /// to the default. Set it before making kit objects: an object is
        /// freed by the allocator in force when it is deleted.
        static void SetAllocator(Allocator* allocator);
        /// The default instance (malloc and free).
        static Allocator* GetDefaultAllocator();
    };

    /// Base of the kit's objects: new and delete go through the allocator.
    class MemObject
    {
    public:
        static void* operator new(size_t bytes);
        static void operator delete(void* p);
        static void* operator new[](size_t bytes);
        static void operator delete[](void* p);
    };
}
