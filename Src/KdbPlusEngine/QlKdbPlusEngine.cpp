// The plug-in's exports: the provider manager finds them by name.
#include "Dao/QlDaoDatabase.h"
#include "Engine/QlTavPlugin.h"
#include "QlKdbPlusDataSource.h"

#include <new>

using namespace Qel;

QL_TAV_EXPORT QlDataSource* CreateDataSource()
{
    return new (std::nothrow) QlKdbPlusDataSource;
}

// Every database still open is logged and closed: its data source was not.
QL_TAV_EXPORT void BeforeTavUnload()
{
    QlDaoDatabase::Terminate();
}
