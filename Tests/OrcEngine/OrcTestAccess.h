// The tests' reach into the Oracle provider's classes: members that the
// provider keeps to itself, set or called directly.
#pragma once

#include "Base/QlVariant.h"
#include "Engine/QlFieldInfo.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

namespace Qel {

class QlOrcDatasetVectorTestAccess {
public:
    static unsigned char Var2Ptr(QlOrcDatasetVector& dataset, unsigned char* slot, const QlFieldInfo& field,
                                 const QlVariant& value)
    {
        return dataset.Var2Ptr(slot, field, value);
    }
    static void SetCharset(QlOrcDatasetVector& dataset, QlTextCodec::Charset charset)
    {
        dataset.m_nCharset = charset;
    }
    static QlString ReplaceTNameByVName(QlOrcDatasetVector& dataset, const QlString& statement)
    {
        return dataset.ReplaceTNameByVName(statement);
    }
    static void SetMaxGeoSize(QlOrcDatasetVector& dataset, int size) { dataset.m_nMaxGeoSize = size; }
    static void SetParent(QlOrcDatasetVector& dataset, QlDataset* parent) { dataset.m_pParentDataset = parent; }
};

class QlOrcDataSourceTestAccess {
public:
    static void SetDataVersion(QlOrcDataSource& source, int version) { source.m_nDataVersionID = version; }
    static void SetLoggedUser(QlOrcDataSource& source, int user)
    {
        source.m_bLogged = user > 0;
        source.m_nLoggedUserID = user;
    }
    static void SetOracleUser(QlOrcDataSource& source, int user) { source.m_nOracleUserID = user; }
};

}  // namespace Qel
