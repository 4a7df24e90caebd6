// The loader binds by ordinal through the export table the build derived
// from the module-definition file, and finds the module's start-up at the
// ELF entry address, so neither needs an export of its own.

#include "loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "module_def.h"  // generated from the module-definition file

struct LoadedModule {
  void* handle;
};

namespace {

struct ExportEntry {
  std::uint16_t ordinal;
  const char* name;
};

#define TARNIK_EXPORT_ROW(ordinal, name) {ordinal, #name},
constexpr ExportEntry kExports[] = {MODULE_DEF_EXPORTS(TARNIK_EXPORT_ROW)};
#undef TARNIK_EXPORT_ROW

constexpr std::uint16_t kWepOrdinal = 1;

// The entry address recorded in the module file's ELF header, relative to
// its load address; 0 when the file is not a 64-bit ELF shared object.
ElfW(Addr) ReadEntryAddress(const char* path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) return 0;
  ElfW(Ehdr) header;
  if (std::fread(&header, sizeof header, 1, file.get()) != 1) return 0;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_type != ET_DYN) {
    return 0;
  }
  return header.e_entry;
}

using StartupEntry = std::int16_t (*)();
using WepEntry = std::uint16_t (*)(std::int16_t);

// Runs the module's start-up and reports whether it accepted the load.
bool RunStartup(void* handle) {
  // The link map names the file the dynamic linker actually opened.
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  const ElfW(Addr) entry = ReadEntryAddress(map->l_name);
  if (entry == 0) return false;
  const auto start = reinterpret_cast<StartupEntry>(map->l_addr + entry);
  return start() != 0;
}

}  // namespace

extern "C" {

LoadedModule* LoaderOpen(const char* path) {
  if (path == nullptr) return nullptr;
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  if (!RunStartup(handle)) {
    dlclose(handle);
    return nullptr;
  }
  return new LoadedModule{handle};
}

void* LoaderProcByOrdinal(LoadedModule* module, std::uint16_t ordinal) {
  if (module == nullptr) return nullptr;
  for (const ExportEntry& e : kExports) {
    if (e.ordinal == ordinal) return dlsym(module->handle, e.name);
  }
  return nullptr;
}

void* LoaderProcByName(LoadedModule* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  for (const ExportEntry& e : kExports) {
    if (std::strcmp(e.name, name) == 0) return dlsym(module->handle, e.name);
  }
  return nullptr;
}

std::uint16_t LoaderClose(LoadedModule* module) {
  if (module == nullptr) return 0;
  std::uint16_t result = 0;
  if (auto wep = reinterpret_cast<WepEntry>(LoaderProcByOrdinal(module, kWepOrdinal))) {
    result = wep(0);
  }
  dlclose(module->handle);
  delete module;
  return result;
}

}  // extern "C"
