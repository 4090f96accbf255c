// C++ run-time hooks for the images that allocate nothing (Tastel, Tunelet,
// the USB image): linked as objects so that nothing of the hosted run-time
// (exceptions, the unwinder, a general-purpose heap) is pulled in.  A call
// of any of them is a fault, so each one stops the processor.  The first
// family has its own set over the board library's bump heap.
#include <cstddef>
#include <new>

namespace {
[[noreturn]] void halt()
{
    for (;;) {
    }
}
} // namespace

extern "C" {
void __cxa_pure_virtual() { halt(); }
void *__dso_handle = nullptr;
int __cxa_atexit(void (*)(void *), void *, void *) { return 0; }
}

void *operator new(std::size_t) { halt(); }
void *operator new[](std::size_t) { halt(); }
void *operator new(std::size_t, const std::nothrow_t &) noexcept { return nullptr; }
void *operator new[](std::size_t, const std::nothrow_t &) noexcept { return nullptr; }
void operator delete(void *) noexcept {}
void operator delete[](void *) noexcept {}
void operator delete(void *, std::size_t) noexcept {}
void operator delete[](void *, std::size_t) noexcept {}
