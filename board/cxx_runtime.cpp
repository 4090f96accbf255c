// C++ run-time hooks every image of the family owns, so that nothing of the
// hosted run-time (exceptions, the unwinder, a general-purpose heap) is
// linked in.  No image uses new/delete; should one, objects come from the
// bump heap and are never given back one by one.
#include <stddef.h>
#include <stdlib.h>

#include <new>

void *operator new(size_t n) { return malloc(n); }
void *operator new[](size_t n) { return malloc(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return malloc(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return malloc(n); }
void operator delete(void *) noexcept {}
void operator delete[](void *) noexcept {}
void operator delete(void *, size_t) noexcept {}
void operator delete[](void *, size_t) noexcept {}

extern "C" {
// A pure virtual call or a static destructor registration has nowhere to
// go on the board: stop.
void __cxa_pure_virtual() {
  for (;;) __asm__ volatile("");
}
void *__dso_handle = nullptr;
int __cxa_atexit(void (*)(void *), void *, void *) { return 0; }
}
