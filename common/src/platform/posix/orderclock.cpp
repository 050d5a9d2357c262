// The order clock on Linux: CLOCK_MONOTONIC, read through the kernel's vDSO
// function itself rather than the C library's clock_gettime, so that a clock
// fake preloaded into the process (which replaces the C library's function)
// cannot move it; where the vDSO has no such function, by system call.
//
// What the ordering of the file loggers' entries relies on (see
// qxlogger/loggerthread.cpp): the clock is monotonic across processors (the
// kernel keeps CLOCK_MONOTONIC so, whatever its clock source), and a reading
// is not taken before the reading thread's earlier loads have completed. The
// vDSO reads the time stamp counter with rdtsc_ordered (lfence; rdtsc, or
// rdtscp) on x86 and behind an isb on Arm, which gives the second; a system
// call gives it too. Where the kernel does not trust the time stamp counter
// (another clock source), the vDSO itself makes the system call.
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <time.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/posix/kernelclock.h"

namespace qxplat {
namespace {

using ClockGetTime = int (*)(clockid_t, timespec*);

// The address of the vDSO's function `name`, or null.
ClockGetTime FindVdsoClock(const char* name) {
  const auto base = static_cast<std::uintptr_t>(getauxval(AT_SYSINFO_EHDR));
  if (base == 0) return nullptr;
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(base);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_shoff == 0) return nullptr;
  // The image is mapped whole: its load bias comes of its first loaded
  // segment, its dynamic symbols of its section headers.
  const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(base + header->e_phoff);
  std::uintptr_t bias = 0;
  bool loaded = false;
  for (int i = 0; i < header->e_phnum && !loaded; ++i) {
    if (segments[i].p_type == PT_LOAD) {
      bias = base + segments[i].p_offset - segments[i].p_vaddr;
      loaded = true;
    }
  }
  if (!loaded) return nullptr;
  const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(base + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM || sections[i].sh_entsize == 0 ||
        sections[i].sh_link >= header->e_shnum) {
      continue;
    }
    const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(base + sections[i].sh_offset);
    const char* names = reinterpret_cast<const char*>(base + sections[sections[i].sh_link].sh_offset);
    const std::size_t count = sections[i].sh_size / sections[i].sh_entsize;
    for (std::size_t k = 0; k < count; ++k) {
      const ElfW(Sym)& symbol = symbols[k];
      if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC) continue;
      if (std::strcmp(names + symbol.st_name, name) == 0) {
        return reinterpret_cast<ClockGetTime>(bias + symbol.st_value);
      }
    }
  }
  return nullptr;
}

ClockGetTime FindClock() {
  ClockGetTime found = FindVdsoClock("__vdso_clock_gettime");
  if (found == nullptr) found = FindVdsoClock("__kernel_clock_gettime");
  // One reading, so that a function that does not answer is not used.
  timespec probe{};
  if (found != nullptr && found(CLOCK_MONOTONIC, &probe) != 0) found = nullptr;
  return found;
}

// Found when the library is loaded; null (the system call) before that and
// where the vDSO has no clock.
const ClockGetTime g_vdsoClock = FindClock();

}  // namespace

std::uint64_t OrderClockNow() {
  timespec now{};
  if (g_vdsoClock == nullptr || g_vdsoClock(CLOCK_MONOTONIC, &now) != 0) KernelMonotonic(&now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t OrderClockTicksPerMicrosecond() { return 1000; }

}  // namespace qxplat
