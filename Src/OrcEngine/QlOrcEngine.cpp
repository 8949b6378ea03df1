// The plug-in's export: the provider manager finds it by name.
#include "Engine/QlTavPlugin.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <new>

using namespace Qel;

QL_TAV_EXPORT QlDataSource* CreateDataSource()
{
    return new (std::nothrow) QlOrcDataSource;
}
