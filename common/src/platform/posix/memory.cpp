// Memory of the library's own on POSIX: anonymous private mappings, their
// pages made present at once (MAP_POPULATE), so that whoever uses them takes
// no page fault.
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

void* RealMapMemory(std::size_t size) {
  if (size == 0) return nullptr;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void UnmapMemory(void* memory, std::size_t size) {
  if (memory != nullptr) munmap(memory, size);
}

std::size_t MemoryPageSize() {
  // glibc answers it from what the kernel told the process at its start,
  // without a system call or a lock.
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
}

}  // namespace qxplat
