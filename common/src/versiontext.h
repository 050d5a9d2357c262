// The texts of the library's version information, shared by the version text
// that GetVersionInfo answers and by the DLL's version resource, so that
// Windows' file properties show what GetVersionInfo says. Macros only: the
// resource compiler reads this file too.
#ifndef QXCOMMON_VERSIONTEXT_H
#define QXCOMMON_VERSIONTEXT_H

#define QXCOMMON_TEXT_COMPANY ""
#define QXCOMMON_TEXT_DESCRIPTION "qxcommon Dynamic Link Library"
#define QXCOMMON_TEXT_COPYRIGHT "Copyright (C) 2026 the qxcommon developers"
#define QXCOMMON_TEXT_ORIGINAL_FILENAME "qxcommon.dll"
#define QXCOMMON_TEXT_PRODUCT "qxcommon Dynamic Link Library"

#endif  // QXCOMMON_VERSIONTEXT_H
