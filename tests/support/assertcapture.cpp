/*
 * Gathers assertion reports in one process-wide list. The installed handler appends to it from
 * whichever thread asserts, and the queries read it under the same mutex, so the reports belong to
 * no single object.
 */
#include "support/assertcapture.h"

#include <mutex>

#include "qxassert.h"

namespace qxtest {
namespace {

std::mutex g_reportsLock;
std::vector<AssertReport> g_reports;

void Capture(const char* expression, const char* file, int line) {
  std::lock_guard<std::mutex> hold(g_reportsLock);
  g_reports.push_back({expression, file, line});
}

}  // namespace

AssertCapture::AssertCapture() {
  // Emptied before the handler goes in, so a report made through it straight away is kept.
  Clear();
  qx::SetAssertHandler(&Capture);
}

AssertCapture::~AssertCapture() { qx::SetAssertHandler(nullptr); }

std::vector<AssertReport> AssertCapture::Reports() const {
  std::lock_guard<std::mutex> hold(g_reportsLock);
  return g_reports;
}

int AssertCapture::Count(const std::string& expression, const std::string& file) const {
  std::lock_guard<std::mutex> hold(g_reportsLock);
  int n = 0;
  for (const AssertReport& r : g_reports) {
    if (r.expression == expression && r.file == file) ++n;
  }
  return n;
}

void AssertCapture::Clear() {
  std::lock_guard<std::mutex> hold(g_reportsLock);
  g_reports.clear();
}

}  // namespace qxtest
