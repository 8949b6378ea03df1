// File databases (engine type 14) for the engine's tests, through the
// plug-in the manager loads from the output folder: one made afresh at a
// path (its ".kdb" and ".kdd"), or the same opened again.
#pragma once

#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlEngineType.h"

#include <string>

namespace KdbTestSource {

// A connected file database at server ("<stem>.kdb"), created when create
// is set and opened otherwise; null when that fails. The caller deletes it.
inline Qel::QlDataSource* Connect(const std::string& server, bool create)
{
    Qel::QlDataSource* ds = Qel::QlDataSourceManager::CreateDataSource(Qel::QlEngineTypes::KdbPlus);
    if (!ds)
        return nullptr;
    ds->GetConnectionInfo().m_strServer = server.c_str();
    if (!(create ? ds->Create() : ds->Open())) {
        delete ds;
        return nullptr;
    }
    return ds;
}

}  // namespace KdbTestSource
