/* The file logger's vtable as the C hosts and plug-ins of these tests call
 * it: the slots they use, their calling conventions, and a way to take a
 * slot of an object as a function pointer. The slot order is the boundary's
 * and does not change. */
#ifndef QXCOMMON_TESTS_BOUNDARY_LOGGER_SLOTS_H
#define QXCOMMON_TESTS_BOUNDARY_LOGGER_SLOTS_H

#include <stdint.h>

/* C has no __thiscall of its own; the compilers' attribute gives it and
 * warns that it is meant for C++ methods. */
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wignored-attributes"
#else
#pragma GCC diagnostic ignored "-Wattributes"
#endif

typedef void*(__cdecl* CreateLoggerFn)(const void* version);
typedef unsigned char(__thiscall* WriteTextSlot)(void* self, const char* text);
typedef unsigned char(__thiscall* FileOpenSlot)(void* self, const char* dir, const char* name,
                                                int32_t mode);
typedef void(__thiscall* ReleaseSlot)(void* self);
enum { kSlotWriteText = 1, kSlotOpen = 3, kSlotRelease = 4 };

/* Slot `slot` of the object's vtable, as a function pointer of `type`. */
#define SLOT(type, object, slot)   \
  (((union {                       \
     void* entry;                  \
     type function;                \
   }){(*(void***)(object))[slot]}) \
       .function)

#endif
