// The base of every object the library hands to a host through a ZEMA
// interface: it fills slot 0 where the public header declares it as MSVC's
// scalar deleting destructor (see QXCOMMON_MSVC_SLOT0 in qxcommon.h), and adds
// nothing elsewhere.
#ifndef QXCOMMON_QXLOGGER_BOUNDARYOBJECT_H
#define QXCOMMON_QXLOGGER_BOUNDARYOBJECT_H

#include <new>

#include "qxcommon.h"

// `Derived` is the final class, made with new; `Interface` the ZEMA interface
// it implements. A `Derived` whose Release does more than destroy it has a
// public Retire() that does that work short of freeing.
template <class Derived, class Interface>
class CQxBoundaryObject : public Interface {
#if QXCOMMON_MSVC_SLOT0
 public:
  // Does Release's work and destroys the object; frees it when bit 0 of
  // `flags` is set, as a host built with MSVC asks when it deletes the
  // object through its interface. So a logger deleted that way still closes
  // in its turn and loses no entries. Answers the object's address, as
  // MSVC's deleting destructors do.
  void* QxDeletingDestructor(unsigned int flags) final {
    Derived* self = static_cast<Derived*>(this);
    self->Retire();
    self->~Derived();
    if ((flags & 1u) != 0) ::operator delete(self);
    return self;
  }

  // Nothing: the destructor of an object without a Retire of its own does
  // all of Release's work.
  void Retire() {}
#endif
};

#endif  // QXCOMMON_QXLOGGER_BOUNDARYOBJECT_H
