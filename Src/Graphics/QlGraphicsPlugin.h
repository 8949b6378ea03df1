// What a graphics back-end exports, with C linkage and default visibility,
// from a module "<name>.qlx" beside the graphics library:
//
//   QL_QLX_EXPORT QlGraphicsFactory* CreateGraphicsFactory();
//       A new factory of the back-end's device and objects, or null. The
//       graphics manager owns it and deletes it through its virtual
//       destructor before it unloads the module.
//
// The graphics library loads its back-ends while it initialises itself: a
// back-end's static constructors and its entry point must not use the
// graphics manager. Every object a factory made must be deleted before its
// module is unloaded. An entry point that throws counts as one that gave no
// factory.
#pragma once

#define QL_QLX_EXPORT extern "C" __attribute__((visibility("default")))

namespace Qel {

class QlGraphicsFactory;

using QlCreateGraphicsFactoryProc = QlGraphicsFactory* (*)();

}  // namespace Qel
