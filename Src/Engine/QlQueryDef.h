// QlQueryDef: one query on a vector dataset.
//
// What kind of query it is (an attribute filter, a rectangle, a list of
// identifiers), whether geometries and attributes are wanted, the
// condition, grouping and order texts, the field list, joins with tables of
// the same store, links to tables of other data sources, the cursor wanted,
// and the spatial or time restriction. A client fills one and hands it to a
// dataset's Query; each provider's recordset reads it, and keeps a copy.
//
// Trust: the filter, sort and group-by texts (and the join and link
// filters) are SQL fragments by design and reach the store's SQL as they
// stand: they are trusted input, which the application must build or check
// itself. Nothing else of the record is meant to reach SQL as text: field,
// table and key names are identifiers that providers check or quote, and
// identifiers, bounds and times are values.
//
// Ownership: the record refers to m_pGeometry and never deletes it; copies
// share the pointer. Whoever sets it keeps the geometry alive while the
// record and its copies are in use, and deletes it. FromXML replaces the
// pointer with a geometry it creates WITHOUT deleting the one referred to
// before, and that new geometry belongs to the caller of FromXML, who must
// delete it.
//
// XML form (ToXML, FromXML): versions are dates written yyyymmdd, 0 standing
// for 20050303; element names carry the prefix "vqm:"; below 20050303 the
// enumerations travel as decimal numbers, from 20050303 on as words (the
// join type always as a word). The reader looks for each element after the
// last one it found, so elements come in the writer's order; a missing
// element leaves its member as it was, except the four lists (fields, join
// items, link items, identifiers), which are always emptied first.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Base/QlTime.h"
#include "QlJoinItem.h"
#include "QlLinkItem.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class QlGeometry;

class VRENGINE_API QlQueryDef {
public:
    enum QueryType : int32_t {
        General = 0,  // the condition in m_strFilter
        Bounds = 1,   // the rectangle in m_bounds
        IDs = 2       // the identifiers in m_ids
    };
    // Bits.
    enum QueryOption : int32_t { Geometry = 1, Attribute = 2 };
    // Other values occur (the log's own writing uses 2) and have no word.
    enum QueryMode : int32_t { GeneralQuery = 0, FuzzyQuery = 1 };
    enum CursorType : int32_t {
        OpenUnspecified = -1,
        OpenForwardOnly = 0,
        OpenKeyset = 1,
        OpenDynamic = 2,
        OpenStatic = 3
    };
    enum CursorLocation : int32_t { UseDefault = 1, UserServer = 2, UseClient = 3 };

    // A general query over all records: options 3, mode 0, a dynamic cursor
    // on the server, no geometry, the rectangle as QlRect2D constructs it
    // and the time 0.0.
    QlQueryDef();
    // Every member; the geometry as the same pointer.
    QlQueryDef(const QlQueryDef& other);
    void operator=(const QlQueryDef& other);
    ~QlQueryDef();

    // The same query: cursor type, query type, mode and options equal; the
    // filter, group-by and sort texts equal without case; the rectangles
    // equal (QlRect2D's equality). The cursor location, fields, items,
    // geometry, identifiers, key field, granule and sequence time take no
    // part.
    unsigned char operator==(const QlQueryDef& other) const;

    // The XML form of the version; no failure path. A join type outside 0
    // to 3 is written "InvalidJoin", a word the reader drops; a sequence
    // time without calendar fields to write is left out.
    QlString ToXML(int version) const;
    // False, logged (24476), the record unchanged, when the root element is
    // missing; otherwise true. Unknown words read as the fallbacks of each
    // element; numbers read as atoi and atof read them (in the C locale;
    // beyond 32 bits an integer reads as the nearest 32-bit value). A
    // "Geometry" element replaces m_pGeometry with a new geometry owned by
    // the caller (the old one is not deleted), or with null when its type
    // cannot be made.
    unsigned char FromXML(const QlString& xml, int version);

    QueryType m_nQueryType;
    // A set of QueryOption bits.
    QueryOption m_nOptions;
    QueryMode m_nMode;
    // The attribute condition: an SQL condition without WHERE; trusted.
    QlString m_strFilter;
    // The ordering clause; trusted SQL.
    QlString m_strSort;
    // Fields to fetch; empty means all.
    QlArray<QlString> m_fields;
    QlArray<QlJoinItem> m_joinItems;
    QlArray<QlLinkItem> m_linkItems;
    // The grouping clause; trusted SQL.
    QlString m_strGroupBy;
    // The geometry of a spatial query; not owned (see above).
    QlGeometry* m_pGeometry;
    // The rectangle of a Bounds query.
    QlRect2D m_bounds;
    // The record identifiers of an IDs query.
    QlArray<int> m_ids;
    // The field that goes with the identifiers; no XML form.
    QlString m_strKeyField;
    // When not 0, the ODBC recordsets fetch only records of a greater
    // VnGranule; no XML form.
    double m_dGranule;
    CursorType m_nCursorType;
    CursorLocation m_nCursorLocation;
    // The time of a sequence query.
    QlTime m_sequenceTime;

protected:
    // "General", "Bounds", "IDs"; empty for any other number.
    QlString GetQueryType(QueryType type) const;
    // From those words without case; 0 for any other text.
    void SetQueryType(QlString word);
};

}  // namespace Qel
