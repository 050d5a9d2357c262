/*
 * Keeps the process's one assertion handler in an atomic pointer, so one thread may report while
 * another swaps it; null is replaced by the default before it is stored, so a report calls what it
 * loads without a test.
 */
#include "qxassert.h"

#include <atomic>
#include <cstdio>

namespace qx {
namespace {

void DefaultHandler(const char* expression, const char* file, int line) {
#ifndef NDEBUG
  std::fprintf(stderr, "qxcommon assertion failed: %s, file %s, line %d\n", expression, file, line);
#else
  (void)expression;
  (void)file;
  (void)line;
#endif
}

std::atomic<AssertHandler> g_assertHandler{&DefaultHandler};

}  // namespace

AssertHandler SetAssertHandler(AssertHandler handler) {
  return g_assertHandler.exchange(handler != nullptr ? handler : &DefaultHandler,
                                  std::memory_order_acq_rel);
}

void ReportAssertion(const char* expression, const char* file, int line) {
  g_assertHandler.load(std::memory_order_acquire)(expression, file, line);
}

}  // namespace qx
