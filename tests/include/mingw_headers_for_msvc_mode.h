// Included first when clang compiles a host in MSVC mode against MinGW's C
// and C++ library headers (MSVC's own are not at hand). MinGW's headers take
// a compiler without __GNUC__ for MSVC itself: they make __attribute__ a
// macro of nothing, which MSVC's headers never do and which would silently
// drop every attribute of the host's own code, and they put an MSVC
// __declspec where only a GNU attribute may stand. One macro they derive
// from GCC's own target macros is given as well, and the target macros
// libstdc++'s <atomic> reads, which clang defines only in its GNU mode (every
// type it names is lock-free on x86 and x64, and a set flag holds 1).
#include <_mingw.h>
#undef __attribute__
#undef __MINGW_NOTHROW
#define __MINGW_NOTHROW __attribute__((__nothrow__))
#undef __MINGW_ATTRIB_NORETURN
#define __MINGW_ATTRIB_NORETURN __attribute__((__noreturn__))
#undef __MINGW_ATTRIB_DEPRECATED
#define __MINGW_ATTRIB_DEPRECATED __attribute__((__deprecated__))
#define _ALLOCA_S_MARKER_SIZE 8
#ifndef __GCC_ATOMIC_BOOL_LOCK_FREE
#define __GCC_ATOMIC_BOOL_LOCK_FREE 2
#define __GCC_ATOMIC_CHAR_LOCK_FREE 2
#define __GCC_ATOMIC_CHAR16_T_LOCK_FREE 2
#define __GCC_ATOMIC_CHAR32_T_LOCK_FREE 2
#define __GCC_ATOMIC_WCHAR_T_LOCK_FREE 2
#define __GCC_ATOMIC_SHORT_LOCK_FREE 2
#define __GCC_ATOMIC_INT_LOCK_FREE 2
#define __GCC_ATOMIC_LONG_LOCK_FREE 2
#define __GCC_ATOMIC_LLONG_LOCK_FREE 2
#define __GCC_ATOMIC_POINTER_LOCK_FREE 2
#define __GCC_ATOMIC_TEST_AND_SET_TRUEVAL 1
#endif
