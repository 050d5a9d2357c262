// The window of a run under strace (traced.h): the main thread makes these
// two calls (access(2) of paths that do not exist) around the measured part
// of the run, and only its calls between them are counted. Apart from
// traced.h, so that the measured bodies (workloads.cpp) mark the window
// without depending on the runner of traced children, which depends on them.
#ifndef QXCOMPARE_TRACEWINDOW_H
#define QXCOMPARE_TRACEWINDOW_H

#include <unistd.h>

inline constexpr char kTraceWindowStart[] = "/qxcompare-trace-window-start";
inline constexpr char kTraceWindowEnd[] = "/qxcompare-trace-window-end";

inline void MarkTraceWindowStart() { (void)::access(kTraceWindowStart, F_OK); }
inline void MarkTraceWindowEnd() { (void)::access(kTraceWindowEnd, F_OK); }

#endif  // QXCOMPARE_TRACEWINDOW_H
