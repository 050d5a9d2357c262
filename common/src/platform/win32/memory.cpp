// Memory of the library's own on Windows: VirtualAlloc, each page then
// written once so that it is present before anyone uses it.
#include <windows.h>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

void* RealMapMemory(std::size_t size) {
  if (size == 0) return nullptr;
  void* memory = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) return nullptr;
  volatile unsigned char* bytes = static_cast<unsigned char*>(memory);
  const std::size_t page = MemoryPageSize();
  for (std::size_t at = 0; at < size; at += page) bytes[at] = 0;
  return memory;
}

void UnmapMemory(void* memory, std::size_t size) {
  static_cast<void>(size);
  if (memory != nullptr) ::VirtualFree(memory, 0, MEM_RELEASE);
}

std::size_t MemoryPageSize() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return static_cast<std::size_t>(info.dwPageSize);
}

}  // namespace qxplat
