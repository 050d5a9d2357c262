/*
 * Sends each file operation down one of two paths, picked by m_mapped: calls on the runtime
 * stream, or pointer arithmetic on a view record allocated by Open. m_handle holds whichever
 * object is in use, and null means closed, so m_mapped must keep the value it had at opening until
 * Close has released the object. Mapped reads, writes and seeks share one position, pCur.
 */
#include "qxfile.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Tell answers a view's position as std::int32_t, so a view may hold at most 2147483647 bytes.
constexpr std::uint64_t kMaxView =
    static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

}  // namespace

bool MapFile(SQxMappedView* view, const char* path, std::uint32_t offset, std::uint32_t size) {
  if (view == nullptr || size > kMaxView) return false;
  qxplat::MapHandle mapping = qxplat::kNoMap;
  unsigned char* base = nullptr;
  std::size_t length = 0;
  if (!qxplat::MapView(path, offset, size, &mapping, &base, &length)) return false;
  // A size of 0 passes the first test whatever the file's length, so the length really mapped is
  // tested too, before the view is changed.
  if (length > kMaxView) {
    qxplat::UnmapView(mapping, base);
    return false;
  }
  view->pBase = base;
  view->pCur = base;
  view->dwSize = static_cast<std::uint32_t>(length);
  view->hMapping = mapping;
  return true;
}

void UnmapFile(SQxMappedView* view) {
  if (view == nullptr) return;
  qxplat::UnmapView(view->hMapping, view->pBase);
  *view = SQxMappedView{};
}

CQxFile::~CQxFile() { Close(); }

bool CQxFile::Open(const char* path, const char* mode, std::int32_t mapped) {
  Close();
  m_path = path != nullptr ? path : "";
  m_mapped = mapped;
  if (path == nullptr) return false;
  if (m_mapped == 0) {
    m_handle = qxplat::OpenStream(path, mode);
    return m_handle != nullptr;
  }
  auto* view = new (std::nothrow) SQxMappedView{};
  if (view == nullptr) return false;
  if (!MapFile(view, path, 0, 0)) {
    delete view;
    return false;
  }
  m_handle = view;
  return true;
}

void CQxFile::Close() {
  if (!IsOpen()) return;
  if (m_mapped != 0) {
    // UnmapFile clears the record but does not free it, so the delete must follow.
    UnmapFile(View());
    delete View();
  } else {
    std::fclose(Stream());
  }
  m_handle = nullptr;
}

void CQxFile::Flush() {
  if (!IsOpen()) return;
  if (m_mapped != 0) {
    qxplat::FlushView(View()->pBase, View()->dwSize);
  } else {
    std::fflush(Stream());
  }
}

std::uint32_t CQxFile::Read(void* buffer, std::uint32_t count) {
  if (!IsOpen() || buffer == nullptr || count == 0) return 0;
  if (m_mapped == 0) return static_cast<std::uint32_t>(std::fread(buffer, 1, count, Stream()));
  SQxMappedView* view = View();
  // pCur never passes the view's end, so this cannot wrap. With 100 bytes and pCur at 90, a
  // request for 25 copies 10 and answers 10; the next one answers 0.
  const std::uint32_t left = view->dwSize - static_cast<std::uint32_t>(view->pCur - view->pBase);
  const std::uint32_t n = left < count ? left : count;
  std::memcpy(buffer, view->pCur, n);
  view->pCur += n;
  return n;
}

std::uint32_t CQxFile::Write(const void* buffer, std::uint32_t count) {
  if (!IsOpen() || buffer == nullptr || count == 0) return 0;
  if (m_mapped == 0) return static_cast<std::uint32_t>(std::fwrite(buffer, 1, count, Stream()));
  SQxMappedView* view = View();
  const std::uint32_t left = view->dwSize - static_cast<std::uint32_t>(view->pCur - view->pBase);
  const std::uint32_t n = left < count ? left : count;
  std::memcpy(view->pCur, buffer, n);
  view->pCur += n;
  return n;
}

std::int32_t CQxFile::Seek(std::int32_t offset, std::int32_t origin) {
  if (!IsOpen()) return -1;
  if (m_mapped == 0) {
    int whence;
    switch (origin) {
      case 0:
        whence = SEEK_SET;
        break;
      case 1:
        whence = SEEK_CUR;
        break;
      case 2:
        whence = SEEK_END;
        break;
      default:
        return -1;
    }
    return std::fseek(Stream(), offset, whence) == 0 ? 0 : -1;
  }
  SQxMappedView* view = View();
  // Positions are worked out in 64 bits so that no offset wraps.
  const std::int64_t size = view->dwSize;
  const std::int64_t position = view->pCur - view->pBase;
  const std::int64_t off = offset;
  const std::int64_t magnitude = off < 0 ? -off : off;
  std::int64_t target;
  // In a view of 100 bytes, origin 0 with offset -30 and origin 2 with offset 30 both give 70.
  // From position 40, origin 1 accepts 60, which lands on the end, and refuses 61 and -41.
  switch (origin) {
    case 0:
      if (magnitude > size) return -1;
      target = off >= 0 ? off : size + off;
      break;
    case 2:
      if (magnitude > size) return -1;
      target = off >= 0 ? size - off : magnitude;
      break;
    case 1:
      if (off >= 0 && off > size - position) return -1;
      target = position + off;
      if (target < 0) return -1;
      break;
    default:
      return -1;
  }
  view->pCur = view->pBase + target;
  return 0;
}

std::int32_t CQxFile::Tell() {
  if (!IsOpen()) return -1;
  if (m_mapped != 0) return static_cast<std::int32_t>(View()->pCur - View()->pBase);
  const long position = std::ftell(Stream());
  if (position < 0 || position > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(position);
}

void CQxFile::SetLength(std::uint32_t length) {
  if (!IsOpen()) return;
  if (m_mapped == 0) {
    qxplat::SetStreamLength(Stream(), length);
    return;
  }
  SQxMappedView* view = View();
  // The record outlives the unmapping and is filled again by MapFile, so m_handle stays valid; the
  // file is found again through m_path.
  UnmapFile(view);
  if (!MapFile(view, m_path.c_str(), 0, length)) {
    // Nothing is held any more: the object is closed.
    delete view;
    m_handle = nullptr;
  }
}

bool CQxFile::IsEof() {
  if (!IsOpen()) return false;
  if (m_mapped != 0) return View()->pCur == View()->pBase + View()->dwSize;
  // A stream's end is found by moving there: from 40 in a file of 100 bytes, Tell then gives 100,
  // so the position is put back to 40.
  const std::int32_t noted = Tell();
  SeekToEnd();
  if (Tell() == noted) return true;
  Seek(noted, 0);
  return false;
}

bool CQxFile::GetStatus(SQxFileStatus* status) {
  if (!IsOpen()) return false;
  return GetFileStatus(m_path.c_str(), status);
}
