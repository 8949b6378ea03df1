// What a data-provider plug-in exports, with C linkage and default
// visibility, in a module "<name>.tav" beside the engine library:
//
//   QL_TAV_EXPORT QlDataSource* CreateDataSource();
//       A new data source of the provider's class (its constructor sets its
//       engine type in the connection record), or null. The caller owns it
//       and destroys it through its virtual destructor.
//   QL_TAV_EXPORT void BeforeTavUnload();
//       Only the file database (engine type 14): ends its use of its database
//       layer so that the module can be unloaded.
//
// The engine loads its plug-ins while it initialises itself, before its own
// globals (g_DataSourceManager among them) are complete: a plug-in's static
// constructors must not touch any engine global, and its factory must not
// use the manager. Every data source a plug-in made must be destroyed before
// the plug-in is unloaded. A factory that throws counts as one that gave
// no data source.
#pragma once

#define QL_TAV_EXPORT extern "C" __attribute__((visibility("default")))

namespace Qel {

class QlDataSource;

using QlCreateDataSourceProc = QlDataSource* (*)();
using QlBeforeTavUnloadProc = void (*)();

}  // namespace Qel
