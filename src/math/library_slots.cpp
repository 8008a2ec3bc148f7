/*
 * Rewrites, inside an already loaded library, the relocation slots through which it calls a named
 * function. The library's dynamic section is found through dlinfo, and its symbol and string
 * tables and its two relocation tables are read from it. Jump-slot and global-data entries whose
 * symbol has the given name are then overwritten. find_relro runs first and locates the library's
 * RELRO range, so that write_slot knows which slots lie on pages the loader has made read-only.
 * Those pages are made writable only for the single store.
 */
#include "math/library_slots.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace vesk {

namespace {

#if defined(__x86_64__)
// The two relocation types that bind a symbol by name: PLT jump slots, and GOT entries that are
// filled at load time.
constexpr uint32_t jump_slot = R_X86_64_JUMP_SLOT, global_data = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr uint32_t jump_slot = R_AARCH64_JUMP_SLOT, global_data = R_AARCH64_GLOB_DAT;
#else
constexpr uint32_t jump_slot = UINT32_MAX, global_data = UINT32_MAX;
#endif

// The part of the library that is made read-only once relocated (RELRO).
struct ReadOnlyAfterLoad {
    ElfW(Addr) base = 0, begin = 0, end = 0;
};

// dl_iterate_phdr callback: it fills in only the object whose load base equals relro->base, and
// returning 1 ends the walk there. With no PT_GNU_RELRO header, begin and end stay 0 and no slot
// counts as read-only.
int find_relro(dl_phdr_info* info, size_t, void* data) {
    auto* relro = static_cast<ReadOnlyAfterLoad*>(data);
    if (info->dlpi_addr != relro->base) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_GNU_RELRO) {
            // p_vaddr is relative to the load base, so adding dlpi_addr gives the runtime range
            // [begin, end).
            relro->begin = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
            relro->end = relro->begin + info->dlpi_phdr[i].p_memsz;
        }
    return 1;
}

// Writes `target` into the slot, opening a read-only page for the moment.
bool write_slot(void** slot, void* target, const ReadOnlyAfterLoad& relro) {
    const auto at = reinterpret_cast<ElfW(Addr)>(slot);
    if (at < relro.begin || at >= relro.end) {
        // Outside RELRO the page is already writable; the pointer is replaced with one atomic
        // store.
        __atomic_store_n(slot, target, __ATOMIC_RELEASE);
        return true;
    }
    const auto page_size = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
    // Rounds down to the page start, e.g. 0x7f001238 with 4096-byte pages gives 0x7f001000; an
    // aligned pointer slot lies within that one page.
    void* page = reinterpret_cast<void*>(at & ~(page_size - 1));
    if (mprotect(page, page_size, PROT_READ | PROT_WRITE) != 0) return false;
    __atomic_store_n(slot, target, __ATOMIC_RELEASE);
    mprotect(page, page_size, PROT_READ);
    return true;
}

}  // namespace

int redirect_calls(void* handle, const char* name, void* target) {
    link_map* map = nullptr;
    // Without the link map or its dynamic section, 0 is returned, the same answer as a library
    // that binds its calls directly.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return 0;
    const ElfW(Addr) base = map->l_addr;
    // The loader has usually rebased the addresses of the dynamic section
    // in place; where it has not, they are still offsets in the file.
    auto address = [base](ElfW(Addr) value) { return value < base ? value + base : value; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    // Index 0 holds the PLT relocations (DT_JMPREL) and index 1 the other RELA entries (DT_RELA),
    // where global-data slots sit.
    const ElfW(Rela)* tables[2] = {nullptr, nullptr};
    size_t sizes[2] = {0, 0};
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr)); break;
            case DT_STRTAB: names = reinterpret_cast<const char*>(address(d->d_un.d_ptr)); break;
            case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr)); break;
            case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
            case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr)); break;
            case DT_RELASZ: sizes[1] = d->d_un.d_val; break;
            default: break;
        }
    }
    if (!symbols || !names) return 0;
    ReadOnlyAfterLoad relro{.base = base};
    dl_iterate_phdr(find_relro, &relro);
    int changed = 0;
    for (int t = 0; t < 2; ++t) {
        if (!tables[t]) continue;
        // The byte size divided by the entry size gives the count, e.g. 480 bytes of 24-byte
        // entries gives 20.
        for (size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& r = tables[t][i];
            const uint32_t type = ELF64_R_TYPE(r.r_info);
            if (type != jump_slot && type != global_data) continue;
            const ElfW(Sym)& s = symbols[ELF64_R_SYM(r.r_info)];
            if (std::strcmp(names + s.st_name, name) != 0) continue;
            // A null target only counts the matches, which lets serve_buffers check both functions
            // before changing either. A slot whose page cannot be opened is left alone and is not
            // counted.
            if (!target || write_slot(reinterpret_cast<void**>(base + r.r_offset), target, relro)) ++changed;
        }
    }
    return changed;
}

}  // namespace vesk
