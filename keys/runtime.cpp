// C++ run-time hooks owned by the image: nothing allocates, and a call of
// any of these means a fault, so each one stops the processor here.
#include <cstddef>
#include <new>

namespace {
[[noreturn]] void halt()
{
    for (;;) {
    }
}
} // namespace

extern "C" void __cxa_pure_virtual() { halt(); }

void *operator new(std::size_t) { halt(); }
void *operator new[](std::size_t) { halt(); }
void *operator new(std::size_t, const std::nothrow_t &) noexcept { return nullptr; }
void *operator new[](std::size_t, const std::nothrow_t &) noexcept { return nullptr; }
void operator delete(void *) noexcept {}
void operator delete[](void *) noexcept {}
void operator delete(void *, std::size_t) noexcept {}
void operator delete[](void *, std::size_t) noexcept {}
