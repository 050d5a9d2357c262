// Memory-mapped views on Windows: CreateFileA of an existing file, a mapping
// object as large as the view needs (the OS extends a shorter file to it),
// MapViewOfFile, then the file handle is closed: the mapping object keeps the
// file open. Mappings are not named.
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

std::uint32_t MapGranularity() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return static_cast<std::uint32_t>(info.dwAllocationGranularity);
}

bool RealMapView(const char* osPath, std::uint32_t offset, std::uint32_t size, MapHandle* mapping,
                 unsigned char** base, std::size_t* length) {
  const HANDLE file =
      ::CreateFileA(osPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER fileSize;
  // Only a file on a disk is mapped, never a device.
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &fileSize)) {
    ::CloseHandle(file);
    return false;
  }
  const std::uint64_t fileLength = static_cast<std::uint64_t>(fileSize.QuadPart);
  const std::uint64_t viewLength =
      size != 0 ? size : (fileLength > offset ? fileLength - offset : 0);
  // An empty file (or an offset at its end) has nothing to map.
  if (viewLength == 0 || viewLength > SIZE_MAX) {
    ::CloseHandle(file);
    return false;
  }
  // The mapping covers the file up to the view's end; when that lies past
  // the file's end, the OS extends the file first.
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + viewLength;
  const std::uint64_t mappingSize = end > fileLength ? end : 0;
  const HANDLE object =
      ::CreateFileMappingA(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(mappingSize >> 32),
                           static_cast<DWORD>(mappingSize), nullptr);
  if (object == nullptr) {
    ::CloseHandle(file);
    return false;
  }
  void* view = ::MapViewOfFile(object, FILE_MAP_READ | FILE_MAP_WRITE, 0, offset,
                               static_cast<SIZE_T>(viewLength));
  ::CloseHandle(file);
  if (view == nullptr) {
    ::CloseHandle(object);
    return false;
  }
  *mapping = reinterpret_cast<MapHandle>(object);
  *base = static_cast<unsigned char*>(view);
  *length = static_cast<std::size_t>(viewLength);
  return true;
}

void RealUnmapView(MapHandle mapping, unsigned char* base) {
  ::UnmapViewOfFile(base);
  ::CloseHandle(reinterpret_cast<HANDLE>(mapping));
}

bool RealFlushView(unsigned char* base, std::size_t bytes) {
  return ::FlushViewOfFile(base, bytes) != 0;
}

}  // namespace qxplat
