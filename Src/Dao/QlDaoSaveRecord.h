// QlDaoSaveRecord: what a database keeps of the last save of the store it
// belongs to: a stamp counted up by each save, the token naming that store,
// and bytes the store prepared with that save. It lives in a table of the
// layer's own ("_DaoSaveRecord"), which no table list shows; a database
// without one has none.
#pragma once

#include <string>
#include <vector>

namespace Qel {

class QlDaoDatabase;

class QlDaoSaveRecord {
public:
    long long stamp = 0;
    std::vector<unsigned char> token;
    std::vector<unsigned char> prepared;

    // Replaces the record, inside the caller's transaction when one is open.
    // Throws QlDaoException.
    static void Write(QlDaoDatabase& database, const QlDaoSaveRecord& record);
    // False when the database holds no record. Throws QlDaoException.
    static bool Read(QlDaoDatabase& database, QlDaoSaveRecord& record);

    // The table's name and text as SQLite keeps it, for the catalogue's check.
    static const char* const TableName;
    static const char* const TableSql;
};

}  // namespace Qel
