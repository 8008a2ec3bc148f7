/* A preloaded allocator shim that makes the Nth heap allocation fail.
 *
 * Every allocation entry point (malloc, calloc, realloc, reallocarray and the
 * aligned forms; operator new in libstdc++ goes through malloc and
 * aligned_alloc) passes through here. While armed, the shim counts the
 * allocations of all threads; the Nth fails with ENOMEM, either that one
 * only (mode 0) or it and every later one until disarmed (mode 1).
 *
 * The real functions come from dlsym(RTLD_NEXT). dlsym may itself allocate
 * (calloc for its error state) before they are known: those few requests are
 * served from a static arena, and free/realloc recognise its pointers.
 *
 * Control, through ctypes: failalloc_arm(n, mode), failalloc_disarm() (the
 * number of allocations seen while armed), failalloc_failed() (how many
 * were failed). The control functions themselves never allocate. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

static void* (*real_malloc)(size_t);
static void* (*real_calloc)(size_t, size_t);
static void* (*real_realloc)(void*, size_t);
static void (*real_free)(void*);
static int (*real_posix_memalign)(void**, size_t, size_t);
static void* (*real_aligned_alloc)(size_t, size_t);
static void* (*real_memalign)(size_t, size_t);
static void* (*real_valloc)(size_t);
static void* (*real_pvalloc)(size_t);

/* --- bootstrap arena ------------------------------------------------------ */
static _Alignas(64) unsigned char arena[64 * 1024];
static atomic_size_t arena_used;

static void* arena_take(size_t size) {
    size = (size + 63) & ~(size_t)63;
    size_t at = atomic_fetch_add(&arena_used, size);
    if (at + size > sizeof arena) return NULL;
    return arena + at;  /* static storage is zeroed: fine for calloc */
}

static int in_arena(const void* p) {
    return (const unsigned char*)p >= arena && (const unsigned char*)p < arena + sizeof arena;
}

static atomic_int resolving;

static void resolve(void) {
    if (real_malloc) return;
    atomic_store(&resolving, 1);
    real_calloc = dlsym(RTLD_NEXT, "calloc");
    real_free = dlsym(RTLD_NEXT, "free");
    real_realloc = dlsym(RTLD_NEXT, "realloc");
    real_posix_memalign = dlsym(RTLD_NEXT, "posix_memalign");
    real_aligned_alloc = dlsym(RTLD_NEXT, "aligned_alloc");
    real_memalign = dlsym(RTLD_NEXT, "memalign");
    real_valloc = dlsym(RTLD_NEXT, "valloc");
    real_pvalloc = dlsym(RTLD_NEXT, "pvalloc");
    void* m = dlsym(RTLD_NEXT, "malloc");
    atomic_store(&resolving, 0);
    real_malloc = m;
}

/* --- arming ---------------------------------------------------------------- */
static atomic_int armed;
static atomic_long target;   /* 1-based index of the first allocation to fail */
static atomic_int persist;   /* fail every allocation from the target on */
static atomic_long seen;
static atomic_long failed;

void failalloc_arm(long n, int mode) {
    atomic_store(&seen, 0);
    atomic_store(&failed, 0);
    atomic_store(&target, n);
    atomic_store(&persist, mode);
    atomic_store(&armed, 1);
}

long failalloc_disarm(void) {
    atomic_store(&armed, 0);
    return atomic_load(&seen);
}

long failalloc_failed(void) { return atomic_load(&failed); }

/* True when this allocation is to fail (and then counts it as failed). */
static int refuse(void) {
    if (!atomic_load_explicit(&armed, memory_order_relaxed)) return 0;
    long k = atomic_fetch_add(&seen, 1) + 1;
    long n = atomic_load(&target);
    if (k == n || (k > n && atomic_load(&persist))) {
        atomic_fetch_add(&failed, 1);
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

/* --- the entry points ------------------------------------------------------ */
void* malloc(size_t size) {
    if (!real_malloc) {
        if (atomic_load(&resolving)) return arena_take(size);
        resolve();
    }
    if (refuse()) return NULL;
    return real_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (!real_malloc) {
        if (atomic_load(&resolving)) {
            if (size && count > SIZE_MAX / size) return NULL;
            return arena_take(count * size);
        }
        resolve();
    }
    if (refuse()) return NULL;
    return real_calloc(count, size);
}

void free(void* p) {
    if (!p || in_arena(p)) return;
    if (!real_malloc) resolve();
    real_free(p);
}

void* realloc(void* p, size_t size) {
    if (!real_malloc) resolve();
    if (p && in_arena(p)) {
        /* Moves an arena block to the real heap; the arena never shrinks. */
        void* q = malloc(size);
        if (q) {
            size_t room = (size_t)(arena + sizeof arena - (unsigned char*)p);
            memcpy(q, p, size < room ? size : room);
        }
        return q;
    }
    if (refuse()) return NULL;
    return real_realloc(p, size);
}

void* reallocarray(void* p, size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(p, count * size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (!real_malloc) resolve();
    if (refuse()) return ENOMEM;
    return real_posix_memalign(out, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    if (!real_malloc) resolve();
    if (refuse()) return NULL;
    return real_aligned_alloc(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    if (!real_malloc) resolve();
    if (refuse()) return NULL;
    return real_memalign(alignment, size);
}

void* valloc(size_t size) {
    if (!real_malloc) resolve();
    if (refuse()) return NULL;
    return real_valloc(size);
}

void* pvalloc(size_t size) {
    if (!real_malloc) resolve();
    if (refuse()) return NULL;
    return real_pvalloc(size);
}
