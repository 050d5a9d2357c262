// Debug assertions: an internal consistency condition that fails is reported
// with its expression, the source file's name and the line, and the operation
// then goes on. The report goes to a replaceable handler so tests can see it.
//
// A source file that asserts defines QX_SOURCE_FILE (for example
// "loggerthread") before it uses QX_ASSERT.
#ifndef QXCOMMON_QXASSERT_H
#define QXCOMMON_QXASSERT_H

namespace qx {

using AssertHandler = void (*)(const char* expression, const char* file, int line);

// Installs `handler` for every later report and answers the one it replaces.
// A null handler restores the default, which writes the report to standard
// error in debug builds and does nothing in release builds.
AssertHandler SetAssertHandler(AssertHandler handler);

// Hands one report to the current handler. Any thread may call it.
void ReportAssertion(const char* expression, const char* file, int line);

}  // namespace qx

// Reports `expr` as written when it is false, then continues.
#define QX_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::qx::ReportAssertion(#expr, QX_SOURCE_FILE, __LINE__))

// Reports `text` when `cond` is false, for conditions whose report must read
// differently from the code that tests them.
#define QX_ASSERT_TEXT(cond, text) \
  ((cond) ? static_cast<void>(0) : ::qx::ReportAssertion(text, QX_SOURCE_FILE, __LINE__))

// QX_ASSERT in debug builds only, for invariants checked where a release
// build must not pay for the check.
#if defined(NDEBUG)
#define QX_DEBUG_ASSERT(expr) static_cast<void>(0)
#else
#define QX_DEBUG_ASSERT(expr) QX_ASSERT(expr)
#endif

#endif  // QXCOMMON_QXASSERT_H
