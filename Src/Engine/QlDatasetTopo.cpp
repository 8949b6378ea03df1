/*
 * Keeps a topology's member vector datasets and the rules set on them, and reads and grows the
 * dirty region stored in one of its error datasets. A dataset has to join through AddDataset or
 * AddSubDataset before AddRule accepts it, and each rule is checked against a table of the
 * geometry types its kind takes. Members and rules change only the lists held here. The dirty-area
 * calls work on stored records instead: they open the dataset for the call, query it, and let
 * scope guards hand the recordset back and restore the open state.
 */
#include "QlDatasetTopo.h"

#include "Base/QlLogFile.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "QlDatasetVector.h"
#include "QlFieldInfos.h"
#include "QlQueryDef.h"
#include "QlRecordset.h"

#include <memory>

namespace Qel {

namespace {

const int kMsgNotOpened = 24155;
const int kMsgUpdateFailed = 29013;
const int kMsgRuleExistsTwo = 29057;
const int kMsgNullDataset = 29312;
const int kMsgRuleExistsOne = 29427;
const int kMsgOtherDataSource = 29566;
const int kMsgNotMember = 29575;
const int kMsgCannotOpen = 29577;
const int kMsgNoRecordset = 29750;
const int kMsgNoAttributes = 29851;
const int kMsgNoDirtyDataset = 29933;
const int kMsgAlreadyMember = 30123;
const int kMsgRuleRefused = 30162;
const int kMsgNotRegion = 30166;

// The slot in m_errorDatasets after the point, line and region error datasets, which take 0 to 2.
const int kDirtyAreaIndex = 3;

// Dataset types a rule kind accepts, as bits.
enum TypeBits : unsigned { None = 0, P = 1, L = 2, R = 4 };

// Each mask is tested against the single bit from TypeBit, so None closes that form of AddRule to
// the kind. Kind 6 takes a line alone or a pair of lines; kind 13 takes only a line followed by a
// point, so a single line, or a point followed by a line, is refused.
struct RuleTypes {
    unsigned one;     // on one dataset
    unsigned first;   // on two datasets
    unsigned second;
};

// By rule kind, 0 to 17.
const RuleTypes kRuleTypes[] = {
    {R, R, R},         {R, None, None},      {None, R, R},    {None, R, R},  {None, R, R},
    {None, R, P},      {L, L, L},            {L, None, None}, {L, None, None}, {L, None, None},
    {L, None, None},   {L, None, None},      {L, None, None}, {None, L, P},  {None, P, R},
    {None, P, L},      {None, P | L | R, L | R}, {L | R, None, None},
};

// Other types give no bit, so such a dataset may be a member, yet no rule kind accepts it.
unsigned TypeBit(QlDatasetVector* dataset)
{
    switch (dataset->GetType()) {
    case QlDataset::Point:
        return P;
    case QlDataset::Line:
        return L;
    case QlDataset::Region:
        return R;
    default:
        return None;
    }
}

// The kind indexes the table directly and is therefore bounded on both sides: 17 gives the last
// entry, while -1 or 18 gives null, which both forms of AddRule treat as a refusal.
const RuleTypes* Accepted(QlTopoRuleMode mode)
{
    const int count = static_cast<int>(sizeof(kRuleTypes) / sizeof(kRuleTypes[0]));
    return mode >= 0 && mode < count ? &kRuleTypes[mode] : nullptr;
}

// Opens the dataset for a call and closes it again when it was closed.
class OpenFor {
public:
    explicit OpenFor(QlDataset* dataset) : m_dataset(dataset), m_wasOpen(dataset->IsOpen() != 0)
    {
        m_ok = m_wasOpen || m_dataset->Open();
    }
    ~OpenFor()
    {
        // After a failed Open there is nothing to close, so Close runs only when this guard's own
        // Open succeeded.
        if (!m_wasOpen && m_ok)
            m_dataset->Close();
    }
    OpenFor(const OpenFor&) = delete;
    OpenFor& operator=(const OpenFor&) = delete;
    bool Ok() const { return m_ok; }

private:
    QlDataset* m_dataset;
    bool m_wasOpen;
    bool m_ok;
};

// A recordset handed back to its dataset at the end of the scope.
class Released {
public:
    // Declare this after the OpenFor of the same dataset: locals are destroyed in reverse order,
    // so the recordset goes back before the dataset is closed.
    Released(QlDatasetVector* dataset, QlRecordset* recordset) : m_dataset(dataset), m_recordset(recordset) {}
    ~Released()
    {
        if (m_recordset)
            m_dataset->ReleaseRecordset(m_recordset);
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    QlDatasetVector* m_dataset;
    QlRecordset* m_recordset;
};

}  // namespace

QlDatasetTopo::QlDatasetTopo() : m_nReserved(0), m_dInterval(0) {}

QlFieldInfos QlDatasetTopo::GetErrorFieldInfos()
{
    QlFieldInfos fields;
    for (const char* name : {"VnObjectID", "VnObjectID2", "VnDatasetID", "VnCheckDatasetID", "VnException",
                             "VnRuleType"}) {
        QlFieldInfo field;
        field.m_strName = name;
        field.m_strCaption = name;
        field.m_nType = QlFieldInfo::Int32;
        field.m_nSize = 4;
        fields.Add(field);
    }
    return fields;
}

QlDatasetTopo::QlDatasetTopo(const QlDatasetTopo& other) = default;
QlDatasetTopo& QlDatasetTopo::operator=(const QlDatasetTopo& other) = default;

// The lists hold plain pointers to the vector datasets; emptying them deletes none of those
// datasets here.
QlDatasetTopo::~QlDatasetTopo()
{
    m_errorDatasets.RemoveAll();
    m_relations.RemoveAll();
    m_rules.RemoveAll();
}

QlDataset::DatasetType QlDatasetTopo::GetType() const { return Topo; }
QlString QlDatasetTopo::GetTableName() { return QlString(); }
double QlDatasetTopo::GetMinZ() { return 0.0; }
void QlDatasetTopo::SetMinZ(double) {}
double QlDatasetTopo::GetMaxZ() { return 0.0; }
void QlDatasetTopo::SetMaxZ(double) {}
int QlDatasetTopo::GetDimension() { return 0; }
unsigned char QlDatasetTopo::IsVector() { return 0; }
unsigned char QlDatasetTopo::IsTopoDataset() { return 1; }
unsigned char QlDatasetTopo::IsRaster() { return 0; }
unsigned char QlDatasetTopo::IsLinkTable() { return 0; }
const QlRect2D& QlDatasetTopo::GetBounds() const { return m_bounds; }
void QlDatasetTopo::SetBounds(const QlRect2D&) {}
QlDataCodec::CodecType QlDatasetTopo::GetCodecType() { return QlDataCodec::CodecType(0); }
void QlDatasetTopo::SetCodecType(QlDataCodec::CodecType) {}

// Compares addresses, so two objects count as two datasets whatever they contain.
bool QlDatasetTopo::IsMember(const QlDatasetVector* dataset) const
{
    for (const QlTopoDTPricision& relation : m_relations)
        if (relation.dataset == dataset)
            return true;
    return false;
}

// The pair is ordered: (A, B) and (B, A) are different rules. A rule on one dataset is stored with
// it in both places and is looked up as (A, A).
bool QlDatasetTopo::HasRule(const QlDatasetVector* first, const QlDatasetVector* second, TopoRuleMode mode) const
{
    for (const QlTopoRule& rule : m_rules)
        if (rule.firstDataset == first && rule.secondDataset == second && rule.mode == mode)
            return true;
    return false;
}

unsigned char QlDatasetTopo::AddDataset(QlDatasetVector* dataset, int precision)
{
    if (!dataset) {
        QL_LOG(LogError, kMsgNullDataset);
        return 0;
    }
    if (dataset->GetType() == LinkTable || dataset->GetType() == Tabular) {
        QL_LOG(LogError, kMsgNoAttributes);
        return 0;
    }
    if (dataset->GetDataSource() != m_pDataSource) {
        QL_LOG(LogError, kMsgOtherDataSource);
        return 0;
    }
    return AddSubDataset(QlTopoDTPricision{dataset, precision});
}

// Tests only for null and duplicates; the tests of type and data source are made in AddDataset
// before it calls this.
unsigned char QlDatasetTopo::AddSubDataset(QlTopoDTPricision relation)
{
    if (!relation.dataset) {
        QL_LOG(LogError, kMsgNullDataset);
        return 0;
    }
    if (IsMember(relation.dataset)) {
        QL_LOG(LogError, kMsgAlreadyMember);
        return 0;
    }
    const DatasetType type = relation.dataset->GetType();
    // Keeps the members in ascending order of their type value, a new one going before those of
    // equal type. With types 1, 3, 5 in the list, a new 3 is inserted at index 1; a new 6 finds no
    // place in the loop and is appended.
    for (int i = 0; i < m_relations.GetSize(); ++i)
        if (m_relations[i].dataset->GetType() >= type) {
            m_relations.InsertAt(i, relation);
            return 1;
        }
    m_relations.Add(relation);
    return 1;
}

unsigned char QlDatasetTopo::AddRule(QlDatasetVector* dataset, TopoRuleMode mode)
{
    if (!dataset) {
        QL_LOG(LogError, kMsgNullDataset);
        return 0;
    }
    if (!IsMember(dataset)) {
        QL_LOG(LogError, kMsgNotMember);
        return 0;
    }
    // A duplicate is logged as information, not as an error, but the answer is still 0 and the
    // list is unchanged.
    if (HasRule(dataset, dataset, mode)) {
        QL_LOG(LogInfo, kMsgRuleExistsOne);
        return 0;
    }
    const RuleTypes* accepted = Accepted(mode);
    // The null test has to come first, since an unknown kind has no masks to read.
    if (!accepted || (accepted->one & TypeBit(dataset)) == 0) {
        QL_LOG(LogError, kMsgRuleRefused);
        return 0;
    }
    m_rules.Add(QlTopoRule{GetID(), dataset, dataset, mode});
    return 1;
}

unsigned char QlDatasetTopo::AddRule(QlDatasetVector* first, QlDatasetVector* second, TopoRuleMode mode)
{
    if (!first || !second) {
        QL_LOG(LogError, kMsgNullDataset);
        return 0;
    }
    if (!IsMember(first) || !IsMember(second)) {
        QL_LOG(LogError, kMsgNotMember);
        return 0;
    }
    // Refused without a log record. Stored, such a pair would look exactly like a rule on one
    // dataset, though it had been checked against the masks for two.
    if (first == second)
        return 0;
    if (HasRule(first, second, mode)) {
        QL_LOG(LogInfo, kMsgRuleExistsTwo);
        return 0;
    }
    const RuleTypes* accepted = Accepted(mode);
    if (!accepted || (accepted->first & TypeBit(first)) == 0 || (accepted->second & TypeBit(second)) == 0) {
        QL_LOG(LogError, kMsgRuleRefused);
        return 0;
    }
    m_rules.Add(QlTopoRule{GetID(), first, second, mode});
    return 1;
}

unsigned char QlDatasetTopo::DeleteRule(TopoRuleMode, const QlString&, const QlString&) { return 0; }

unsigned char QlDatasetTopo::GetAllRelation(QlArray<QlTopoDTPricision>& relations)
{
    // A closed topology is opened here and stays open afterwards, unlike the error datasets that
    // OpenFor handles.
    if (!IsOpen() && !Open()) {
        QL_LOG(LogError, kMsgCannotOpen);
        return 0;
    }
    relations = m_relations;
    return 1;
}

unsigned char QlDatasetTopo::GetAllRules(QlArray<QlTopoRule>& rules)
{
    if (!IsOpen() && !Open())
        return 0;
    rules = m_rules;
    return 1;
}

QlDatasetVector* QlDatasetTopo::ErrorDataset(int index) const { return m_errorDatasets[index]; }

QlDatasetVector* QlDatasetTopo::GetPointErrorDataset() { return ErrorDataset(0); }
QlDatasetVector* QlDatasetTopo::GetLineErrorDataset() { return ErrorDataset(1); }
QlDatasetVector* QlDatasetTopo::GetRegionErrorDataset() { return ErrorDataset(2); }
QlDatasetVector* QlDatasetTopo::GetDirtyAreaDataset() { return ErrorDataset(kDirtyAreaIndex); }

QlGeoRegion* QlDatasetTopo::GetDirtyArea()
{
    // A list of three or fewer entries has no dirty-area slot; this answers null without a log
    // record before the getter indexes it.
    if (m_errorDatasets.GetSize() <= kDirtyAreaIndex)
        return nullptr;
    QlDatasetVector* dirty = GetDirtyAreaDataset();
    if (!dirty) {
        QL_LOG(LogError, kMsgNoDirtyDataset);
        return nullptr;
    }
    OpenFor open(dirty);
    if (!open.Ok()) {
        QL_LOG(LogError, kMsgNotOpened);
        return nullptr;
    }
    QlQueryDef queryDef;
    queryDef.m_nCursorType = QlQueryDef::OpenStatic;
    QlRecordset* recordset = dirty->Query(queryDef);
    if (!recordset) {
        QL_LOG(LogError, kMsgNoRecordset);
        return nullptr;
    }
    Released released(dirty, recordset);
    recordset->MoveFirst();
    QlGeometry* geometry = nullptr;
    // Only the first record is read. A failed read may still have set the pointer, so whatever it
    // left is deleted and the pointer cleared before the unique_ptr takes it; at the end of the
    // recordset it is null, and deleting null does nothing.
    if (recordset->IsEOF() || !recordset->GetGeometry(geometry)) {
        delete geometry;
        geometry = nullptr;
    }
    recordset->Close();
    std::unique_ptr<QlGeometry> owned(geometry);
    if (!owned)
        return nullptr;
    if (owned->GetType() != QlGeometry::GeoRegion) {
        QL_LOG(LogError, kMsgNotRegion);
        return nullptr;
    }
    // The type test above makes the cast valid, and release passes ownership on: the caller
    // deletes the region.
    return static_cast<QlGeoRegion*>(owned.release());
}

unsigned char QlDatasetTopo::SaveDirtyRegion(QlGeoRegion* region)
{
    QlDatasetVector* dirty = GetDirtyAreaDataset();
    // Without a dirty-area dataset there is nothing to record, which counts as success, even for a
    // null region.
    if (!dirty)
        return 1;
    if (!region) {
        QL_LOG(LogError, kMsgNullDataset);
        return 0;
    }
    if (dirty->GetType() != Region) {
        QL_LOG(LogError, kMsgNotRegion);
        return 0;
    }
    // The caller's open state and recordsets stay as they were.
    OpenFor open(dirty);
    if (!open.Ok()) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    QlRecordset* recordset = dirty->Query(QlQueryDef());
    if (!recordset) {
        QL_LOG(LogError, kMsgNoRecordset);
        return 0;
    }
    Released released(dirty, recordset);
    QlGeometry* stored = nullptr;
    if (!recordset->IsEOF() && !recordset->GetGeometry(stored)) {
        delete stored;
        stored = nullptr;
    }
    std::unique_ptr<QlGeometry> current(stored);
    // A stored geometry is replaced by its union with the new region, so the dirty area grows
    // within one record; without one, the region is added as a new record.
    if (current) {
        QlGeometry* joined = nullptr;
        // A stored geometry that is no region, or a failed union, ends the call before any edit
        // begins, so the record keeps its geometry. Any partial result is deleted, as no owner has
        // taken it yet.
        if (current->GetType() != QlGeometry::GeoRegion || !QlGeoOperator::Union(current.get(), region, joined)) {
            delete joined;
            QL_LOG(LogError, kMsgNotRegion);
            return 0;
        }
        std::unique_ptr<QlGeometry> united(joined);
        // Edit must succeed before the geometry is set; if either step fails, the pending change
        // is cancelled.
        if (!recordset->Edit() || !recordset->SetGeometry(*united)) {
            recordset->CancelUpdate();
            QL_LOG(LogError, kMsgUpdateFailed);
            return 0;
        }
    } else if (recordset->AddNew(region, 0) <= 0) {
        recordset->CancelUpdate();
        QL_LOG(LogError, kMsgUpdateFailed);
        return 0;
    }
    // Both branches finish with this one Update. Only a negative result is a failure, so 0 passes,
    // whereas AddNew above fails on 0 as well.
    if (recordset->Update() < 0) {
        QL_LOG(LogError, kMsgUpdateFailed);
        return 0;
    }
    return 1;
}

}  // namespace Qel
