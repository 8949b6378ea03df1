// A provider of engine type 30 whose data sources cannot be created.
#include "Engine/EngineTestProvider.h"
#include "Engine/QlTavPlugin.h"

QL_TAV_EXPORT Qel::QlDataSource* CreateDataSource()
{
    return new EngineTest::TestDataSource(30);
}
