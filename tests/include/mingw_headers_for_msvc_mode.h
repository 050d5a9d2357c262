// Included first when clang compiles a host in MSVC mode against MinGW's C
// and C++ library headers (MSVC's own are not at hand): the few MinGW macros
// that would otherwise put an MSVC __declspec where only a GNU attribute may
// stand, and one that MinGW's headers derive from GCC's own target macros.
#include <_mingw.h>
#undef __MINGW_NOTHROW
#define __MINGW_NOTHROW __attribute__((__nothrow__))
#undef __MINGW_ATTRIB_NORETURN
#define __MINGW_ATTRIB_NORETURN __attribute__((__noreturn__))
#undef __MINGW_ATTRIB_DEPRECATED
#define __MINGW_ATTRIB_DEPRECATED __attribute__((__deprecated__))
#define _ALLOCA_S_MARKER_SIZE 8
