// The plug-in's export: the manager's probe and every client get their
// data sources here. Making one opens nothing and touches no global.
#include "Engine/QlTavPlugin.h"
#include "QlWdbDataSource.h"

QL_TAV_EXPORT Qel::QlDataSource* CreateDataSource()
{
    return new Qel::QlWdbDataSource;
}
