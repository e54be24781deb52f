/*
 * Replaces the C and C++ allocators and several pthread lock functions for the whole test binary,
 * counting calls before passing them on. A thread is counted only while it has switched its own
 * flag on, but the totals are shared by all threads. A test resets the totals, switches the flag
 * on around the code it watches, then reads them.
 */
#include "espions.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <sys/resource.h>

extern "C"
{
// glibc's own entry points, called directly: finding malloc through dlsym could itself allocate
// and come straight back here.
void* __libc_malloc (size_t);
void __libc_free (void*);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
}

namespace
{
thread_local bool surveille = false;
std::atomic<long> nbAllocations { 0 }, nbVerrous { 0 };

inline void allocation() noexcept
{
    // Relaxed order is enough, as the counter protects no other data.
    if (surveille)
        nbAllocations.fetch_add (1, std::memory_order_relaxed);
}

inline void verrou() noexcept
{
    if (surveille)
        nbVerrous.fetch_add (1, std::memory_order_relaxed);
}

template <typename F>
F suivant (char const* nom) noexcept
{
    // RTLD_NEXT looks past this binary's own definition; a plain lookup would find the
    // replacement, which would then call itself forever.
    return reinterpret_cast<F> (dlsym (RTLD_NEXT, nom));
}
} // namespace

namespace espions
{
// Acts on the calling thread only, so it must be called from the thread to be watched.
void surveiller (bool actif) noexcept { surveille = actif; }
long allocations() noexcept { return nbAllocations.load(); }
long verrous() noexcept { return nbVerrous.load(); }
void remettreAZero() noexcept
{
    nbAllocations = 0;
    nbVerrous = 0;
}
long fautesMineures() noexcept
{
    rusage r {};
    getrusage (RUSAGE_THREAD, &r);
    return r.ru_minflt;
}
} // namespace espions

// The C allocator, replaced for the whole binary and forwarded to glibc's own.
extern "C"
{
void* malloc (size_t n)
{
    allocation();
    return __libc_malloc (n);
}
void free (void* p) { __libc_free (p); }
void* calloc (size_t a, size_t b)
{
    allocation();
    return __libc_calloc (a, b);
}
void* realloc (void* p, size_t n)
{
    // Counted even when the block shrinks or stays in place.
    allocation();
    return __libc_realloc (p, n);
}
void* memalign (size_t a, size_t n)
{
    allocation();
    return __libc_memalign (a, n);
}
void* aligned_alloc (size_t a, size_t n)
{
    allocation();
    return __libc_memalign (a, n);
}
int posix_memalign (void** p, size_t a, size_t n)
{
    allocation();
    *p = __libc_memalign (a, n);
    // Errors are returned, not put in errno; 12 is ENOMEM on Linux. A null result for zero bytes
    // is not an error.
    return *p != nullptr || n == 0 ? 0 : 12;
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    // Looked up once, at the first call.
    static auto vrai = suivant<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    verrou();
    return vrai (m);
}
int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static auto vrai = suivant<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    // An attempt counts even if the lock is not obtained.
    verrou();
    return vrai (m);
}
int pthread_rwlock_rdlock (pthread_rwlock_t* m)
{
    static auto vrai = suivant<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    verrou();
    return vrai (m);
}
int pthread_rwlock_wrlock (pthread_rwlock_t* m)
{
    static auto vrai = suivant<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    verrou();
    return vrai (m);
}
int pthread_spin_lock (pthread_spinlock_t* m)
{
    static auto vrai = suivant<int (*) (pthread_spinlock_t*)> ("pthread_spin_lock");
    verrou();
    return vrai (m);
}
}

// C++ allocation goes through the same counter.
void* operator new (size_t n)
{
    allocation();
    // Zero bytes become one, since operator new must not return null. Calling glibc directly keeps
    // this from being counted twice.
    if (void* p = __libc_malloc (n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, std::nothrow_t const&) noexcept
{
    allocation();
    return __libc_malloc (n ? n : 1);
}
void* operator new[] (size_t n, std::nothrow_t const& t) noexcept { return operator new (n, t); }
void* operator new (size_t n, std::align_val_t a)
{
    allocation();
    // glibc lets free release memalign blocks, so the aligned deletes need no special path.
    if (void* p = __libc_memalign ((size_t) a, n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t n, std::align_val_t a) { return operator new (n, a); }
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }
