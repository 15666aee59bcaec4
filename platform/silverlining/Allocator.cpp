/*
 * Sends the new and delete of kit objects through one program-wide allocator pointer; while it is
 * null, a default instance over malloc and free serves instead. The array forms forward to the
 * single-object forms, so both share the same failure and null handling.
 */
#include "Allocator.h"

#include <cstdlib>
#include <new>

namespace SilverLining
{
    namespace
    {
        Allocator defaultAllocator;
        Allocator* current = nullptr;
    }

    void* Allocator::alloc(size_t bytes)
    {
        // malloc(0) may return null, which operator new would take for exhausted memory and throw.
        return std::malloc(bytes ? bytes : 1);
    }

    void Allocator::dealloc(void* p)
    {
        std::free(p);
    }

    Allocator* Allocator::GetAllocator()
    {
        return current ? current : &defaultAllocator;
    }

    void Allocator::SetAllocator(Allocator* allocator)
    {
        current = allocator;
    }

    Allocator* Allocator::GetDefaultAllocator()
    {
        return &defaultAllocator;
    }

    void* MemObject::operator new(size_t bytes)
    {
        if (void* p = Allocator::GetAllocator()->alloc(bytes))
            return p;
        throw std::bad_alloc();
    }

    void MemObject::operator delete(void* p)
    {
        if (p)
            Allocator::GetAllocator()->dealloc(p);
    }

    void* MemObject::operator new[](size_t bytes)
    {
        return operator new(bytes);
    }

    void MemObject::operator delete[](void* p)
    {
        operator delete(p);
    }
}
