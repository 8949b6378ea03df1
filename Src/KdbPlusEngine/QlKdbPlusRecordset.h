// QlKdbPlusRecordset: the recordset of a file-database vector dataset.
#pragma once

#include "Engine/QlRecordset.h"

namespace Qel {

class QlKdbPlusRecordset : public QlRecordset {
public:
    // ---- Queries ------------------------------------------------------------------
    // Builds the cursor from the query definition (a copy is kept): the Jet
    // rows it reads and the selection of features it holds. An inner join is
    // refused without a log record; options 0 or less, or geometry of a
    // dataset without geometry, log 29656; an unknown query type or a failed
    // creation logs 29624.
    //
    // Trust: the definition's filter, sort, group-by and join texts are SQL
    // by design and reach the SELECT as they stand; the application builds
    // or checks them. Nothing else is spliced: identifiers and times are
    // values, and a statistic's field must name a column of the cursor.
    unsigned char Create(const QlQueryDef& queryDef);
    // The SELECT text of the Jet database for the definition (by the query
    // type stored in the cursor).
    QlString BuildSql(const QlQueryDef& queryDef);
    // The text itself: table is the Jet table, type the dataset type,
    // sequence whether the dataset is registered as a sequence (option 8),
    // queryType the query type that decides the tail.
    static QlString BuildSql(const QlQueryDef& queryDef, const QlString& table, int type, bool sequence,
                             int queryType);
    // A sequence time as a Jet date literal's text, "yyyy-mm-dd hh:mm:ss",
    // whatever the process locale.
    static QlString FormatSequenceTime(const QlTime& time);
};

}  // namespace Qel
