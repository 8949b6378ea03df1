#include "QlGeneralPolygonClip.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "Base/QlLogFile.h"

namespace Qel {

namespace {

// Tolerant comparisons of the clipper; the threshold follows the first argument.
inline bool EQ(double a, double b)
{
    if (a > 1 || a < -1)
        return std::fabs(a - b) <= 1e-11;
    return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}
inline bool NE(double a, double b) { return !EQ(a, b); }
inline bool LT(double a, double b) { return NE(a, b) && a < b; }
inline bool GT(double a, double b) { return NE(a, b) && a > b; }

const double CrossingThreshold = 1e-11;
const int InconsistentInputId = 30170;

enum { ABOVE = 0, BELOW = 1 };
enum { CLIP = 0, SUBJ = 1 };
enum { LEFT = 0, RIGHT = 1 };
enum { UNBUNDLED = 0, BUNDLE_HEAD = 1, BUNDLE_TAIL = 2 };
enum { NH = 0, BH = 1, TH = 2 };   // horizontal states: none, bottom, top

// Vertex classes by quadrant occupancy tr + 2 tl + 4 br + 8 bl.
enum {
    NUL = 0, EMX, ELI, TED, ERI, RED, IMM, IMN, EMN, EMM, LED, ILI, BED, IRI, IMX, FUL
};

const int NextHState[3][6] = {
    //  above L/R   below L/R   cross L/R
    {BH, TH, TH, BH, NH, NH},
    {NH, NH, NH, NH, TH, TH},
    {NH, NH, NH, NH, BH, BH},
};

struct Vertex {
    double x, y;
    Vertex* next;
};

struct OutPoly {
    Vertex* v[2];      // left and right ends of the vertex list
    int active;        // vertex count once the run is over
    int hole;
    OutPoly* next;
    OutPoly* proxy;    // the node that represents a merged contour
};

struct Edge {
    QlPoint2D vertex;  // piggy-backed input vertex
    QlPoint2D bot, top;
    double xb, xt, dx;
    int type;
    int bundle[2][2];
    int bside[2];
    int bstate[2];
    OutPoly* outp[2];
    Edge* prev;
    Edge* next;
    Edge* pred;
    Edge* succ;
    Edge* nextBound;
};

struct Crossing {
    Edge* ie[2];
    QlPoint2D point;   // y relative to the bottom of the beam
};

struct SortedEdge {
    Edge* edge;
    double xb, xt, dx;
    SortedEdge* prev;
};

struct BBox {
    double xmin, ymin, xmax, ymax;
};

// One clipping run: owns every working structure.
class ClipRun {
public:
    explicit ClipRun(int op) : m_op(op) {}

    bool Run(Taggpc_polygon* subject, Taggpc_polygon* clip, Taggpc_polygon* result);

private:
    void CollectY(const Taggpc_polygon* p);
    void FinishScanbeams();
    double Snap(double y) const;
    int BeamIndex(double y) const;
    void BuildLmt(Taggpc_polygon* p, int type);
    void InsertBound(int beam, Edge* e);
    void AddEdgeToAet(Edge* edge);
    void AddLocalMin(Edge* edge, double x, double y);
    void AddLeft(OutPoly* p, double x, double y);
    void AddRight(OutPoly* p, double x, double y);
    void MergeLeft(OutPoly* p, OutPoly* q);
    void MergeRight(OutPoly* p, OutPoly* q);
    void BuildIntersectionTable(double dy);
    void WriteResult(Taggpc_polygon* result);
    static OutPoly* Root(OutPoly* p);

    int m_op;
    std::vector<double> m_y;            // scanbeam values, ascending, distinct by EQ
    std::vector<Edge*> m_lmt;           // bounds starting at each scanbeam value
    std::vector<std::vector<Edge>> m_edges;
    Edge* m_aet = nullptr;
    std::vector<Crossing> m_it;
    std::deque<SortedEdge> m_st;
    std::deque<Vertex> m_vertices;
    std::deque<OutPoly> m_polys;
    OutPoly* m_outPoly = nullptr;
};

OutPoly* ClipRun::Root(OutPoly* p)
{
    OutPoly* r = p;
    while (r->proxy != r)
        r = r->proxy;
    while (p->proxy != r) {
        OutPoly* n = p->proxy;
        p->proxy = r;
        p = n;
    }
    return r;
}

void ClipRun::CollectY(const Taggpc_polygon* p)
{
    for (int c = 0; c < p->contourCount; ++c) {
        const gpc_list& ct = p->contours[c];
        for (int i = 0; i < ct.vertexCount; ++i)
            m_y.push_back(ct.vertices[i].y);
    }
}

void ClipRun::FinishScanbeams()
{
    std::sort(m_y.begin(), m_y.end());
    size_t n = 0;
    for (size_t i = 0; i < m_y.size(); ++i)
        if (n == 0 || NE(m_y[n - 1], m_y[i]))
            m_y[n++] = m_y[i];
    m_y.resize(n);
    m_lmt.assign(n, nullptr);
}

int ClipRun::BeamIndex(double y) const
{
    // The last group value not above y: every member is within EQ of it.
    auto it = std::upper_bound(m_y.begin(), m_y.end(), y);
    if (it == m_y.begin())
        return 0;
    return static_cast<int>(it - m_y.begin()) - 1;
}

double ClipRun::Snap(double y) const { return m_y[BeamIndex(y)]; }

void ClipRun::InsertBound(int beam, Edge* e)
{
    Edge** b = &m_lmt[beam];
    while (*b) {
        if (LT(e->bot.x, (*b)->bot.x))
            break;
        if (EQ(e->bot.x, (*b)->bot.x) && e->dx < (*b)->dx)
            break;
        b = &(*b)->nextBound;
    }
    e->nextBound = *b;
    *b = e;
}

void ClipRun::BuildLmt(Taggpc_polygon* p, int type)
{
    for (int c = 0; c < p->contourCount; ++c) {
        gpc_list& ct = p->contours[c];
        if (ct.vertexCount < 0) {
            ct.vertexCount = -ct.vertexCount;   // left out of this run only
            continue;
        }
        const int count = ct.vertexCount;
        if (count <= 0 || !ct.vertices || m_y.empty())
            continue;

        // Snapped vertices without consecutive repeats.
        std::vector<QlPoint2D> v;
        v.reserve(count);
        for (int i = 0; i < count; ++i) {
            const QlPoint2D q(ct.vertices[i].x, Snap(ct.vertices[i].y));
            if (v.empty() || v.back().x != q.x || v.back().y != q.y)
                v.push_back(q);
        }
        while (v.size() > 1 && v.back().x == v.front().x && v.back().y == v.front().y)
            v.pop_back();
        const int nv0 = static_cast<int>(v.size());

        // Keep only vertices that are not inside a horizontal run.
        m_edges.emplace_back();
        std::vector<Edge>& et = m_edges.back();
        et.reserve(nv0);
        for (int i = 0; i < nv0; ++i) {
            const double py = v[(i - 1 + nv0) % nv0].y;
            const double ny = v[(i + 1) % nv0].y;
            if (NE(py, v[i].y) || NE(ny, v[i].y)) {
                Edge e{};
                e.vertex = v[i];
                et.push_back(e);
            }
        }
        const int n = static_cast<int>(et.size());
        if (n < 2) {
            m_edges.pop_back();
            continue;
        }
        auto prevI = [n](int i) { return (i - 1 + n) % n; };
        auto nextI = [n](int i) { return (i + 1) % n; };
        auto y = [&et](int i) { return et[i].vertex.y; };

        int eIndex = 0;
        auto build = [&](int min, bool forward) {
            int numEdges = 1;
            if (forward) {
                int max = nextI(min);
                while (GT(y(nextI(max)), y(max))) {
                    ++numEdges;
                    max = nextI(max);
                }
            } else {
                int max = prevI(min);
                while (GT(y(prevI(max)), y(max))) {
                    ++numEdges;
                    max = prevI(max);
                }
            }
            Edge* e = &et[eIndex];
            eIndex += numEdges;
            e[0].bstate[BELOW] = UNBUNDLED;
            e[0].bundle[BELOW][CLIP] = 0;
            e[0].bundle[BELOW][SUBJ] = 0;
            int vi = min;
            for (int i = 0; i < numEdges; ++i) {
                e[i].xb = et[vi].vertex.x;
                e[i].bot = et[vi].vertex;
                vi = forward ? nextI(vi) : prevI(vi);
                e[i].top = et[vi].vertex;
                e[i].dx = (e[i].top.x - e[i].bot.x) / (e[i].top.y - e[i].bot.y);
                e[i].type = type;
                e[i].outp[ABOVE] = nullptr;
                e[i].outp[BELOW] = nullptr;
                e[i].next = nullptr;
                e[i].prev = nullptr;
                e[i].succ = (numEdges > 1 && i < numEdges - 1) ? &e[i + 1] : nullptr;
                e[i].pred = (numEdges > 1 && i > 0) ? &e[i - 1] : nullptr;
                e[i].nextBound = nullptr;
                e[i].bside[CLIP] = (m_op == QlGeneralPolygonClip::OpDifference) ? RIGHT : LEFT;
                e[i].bside[SUBJ] = LEFT;
            }
            InsertBound(BeamIndex(et[min].vertex.y), e);
        };
        // Vertices are read from the piggy-backed field, which edge building
        // leaves alone, so minima are found on the original order.
        for (int min = 0; min < n; ++min) {
            if (!LT(y(prevI(min)), y(min)) && GT(y(nextI(min)), y(min)))
                build(min, true);
            if (GT(y(prevI(min)), y(min)) && !LT(y(nextI(min)), y(min)))
                build(min, false);
        }
    }
}

void ClipRun::AddEdgeToAet(Edge* edge)
{
    Edge* prev = nullptr;
    Edge* cur = m_aet;
    while (cur) {
        if (LT(edge->xb, cur->xb))
            break;
        if (EQ(edge->xb, cur->xb)) {
            if (LT(edge->dx, cur->dx))
                break;
            if (EQ(edge->dx, cur->dx) && cur->prev && cur->prev->type == edge->type)
                break;
        }
        prev = cur;
        cur = cur->next;
    }
    edge->prev = prev;
    edge->next = cur;
    if (cur)
        cur->prev = edge;
    if (prev)
        prev->next = edge;
    else
        m_aet = edge;
}

void ClipRun::AddLocalMin(Edge* edge, double x, double y)
{
    m_vertices.push_back(Vertex{x, y, nullptr});
    Vertex* nv = &m_vertices.back();
    m_polys.push_back(OutPoly{});
    OutPoly* p = &m_polys.back();
    p->v[LEFT] = nv;
    p->v[RIGHT] = nv;
    p->active = 1;
    p->hole = 0;
    p->next = m_outPoly;
    p->proxy = p;
    m_outPoly = p;
    edge->outp[ABOVE] = p;
}

void ClipRun::AddLeft(OutPoly* p, double x, double y)
{
    OutPoly* r = Root(p);
    m_vertices.push_back(Vertex{x, y, r->v[LEFT]});
    r->v[LEFT] = &m_vertices.back();
}

void ClipRun::AddRight(OutPoly* p, double x, double y)
{
    OutPoly* r = Root(p);
    m_vertices.push_back(Vertex{x, y, nullptr});
    r->v[RIGHT]->next = &m_vertices.back();
    r->v[RIGHT] = &m_vertices.back();
}

void ClipRun::MergeLeft(OutPoly* p, OutPoly* q)
{
    OutPoly* rp = Root(p);
    OutPoly* rq = Root(q);
    rq->hole = 1;
    if (rp != rq) {
        rp->v[RIGHT]->next = rq->v[LEFT];
        rq->v[LEFT] = rp->v[LEFT];
        rp->proxy = rq;
    }
}

void ClipRun::MergeRight(OutPoly* p, OutPoly* q)
{
    OutPoly* rp = Root(p);
    OutPoly* rq = Root(q);
    rq->hole = 0;
    if (rp != rq) {
        rq->v[RIGHT]->next = rp->v[LEFT];
        rq->v[RIGHT] = rp->v[RIGHT];
        rp->proxy = rq;
    }
}

void ClipRun::BuildIntersectionTable(double dy)
{
    m_it.clear();
    m_st.clear();
    SortedEdge* st = nullptr;
    for (Edge* edge = m_aet; edge; edge = edge->next) {
        if (!(edge->bstate[ABOVE] == BUNDLE_HEAD || edge->bundle[ABOVE][CLIP] || edge->bundle[ABOVE][SUBJ]))
            continue;
        SortedEdge** s = &st;
        while (*s) {
            const double den = ((*s)->xt - (*s)->xb) - (edge->xt - edge->xb);
            if (edge->xt >= (*s)->xt || edge->dx == (*s)->dx || std::fabs(den) <= CrossingThreshold)
                break;
            const double r = (edge->xb - (*s)->xb) / den;
            Crossing c;
            c.ie[0] = (*s)->edge;
            c.ie[1] = edge;
            c.point = QlPoint2D((*s)->xb + r * ((*s)->xt - (*s)->xb), r * dy);
            m_it.push_back(c);
            s = &(*s)->prev;
        }
        m_st.push_back(SortedEdge{edge, edge->xb, edge->xt, edge->dx, *s});
        *s = &m_st.back();
    }
    std::stable_sort(m_it.begin(), m_it.end(),
                     [](const Crossing& a, const Crossing& b) { return a.point.y < b.point.y; });
}

bool ClipRun::Run(Taggpc_polygon* subj, Taggpc_polygon* clip, Taggpc_polygon* result)
{
    CollectY(subj);
    CollectY(clip);
    FinishScanbeams();
    BuildLmt(subj, SUBJ);
    BuildLmt(clip, CLIP);

    int parity[2] = {LEFT, LEFT};
    if (m_op == QlGeneralPolygonClip::OpDifference)
        parity[CLIP] = RIGHT;

    const int entries = static_cast<int>(m_y.size());
    if (entries == 0)
        return true;
    int scanbeam = 0;
    double yt = 0, dy = 0;
    while (scanbeam < entries) {
        const int beam = scanbeam;
        const double yb = m_y[scanbeam++];
        if (scanbeam < entries) {
            yt = m_y[scanbeam];
            dy = yt - yb;
        }

        // Scanbeam boundary: bounds starting here enter the table.
        for (Edge* edge = m_lmt[beam]; edge; edge = edge->nextBound)
            AddEdgeToAet(edge);
        if (!m_aet)
            continue;

        // Bundle coincident edges above the boundary.
        Edge* e0 = m_aet;
        m_aet->bundle[ABOVE][m_aet->type] = NE(m_aet->top.y, yb);
        m_aet->bundle[ABOVE][!m_aet->type] = 0;
        m_aet->bstate[ABOVE] = UNBUNDLED;
        for (Edge* ne = m_aet->next; ne; ne = ne->next) {
            ne->bundle[ABOVE][ne->type] = NE(ne->top.y, yb);
            ne->bundle[ABOVE][!ne->type] = 0;
            ne->bstate[ABOVE] = UNBUNDLED;
            if (ne->bundle[ABOVE][ne->type]) {
                if (EQ(e0->xb, ne->xb) && EQ(e0->dx, ne->dx) && NE(e0->top.y, yb)) {
                    ne->bundle[ABOVE][ne->type] ^= e0->bundle[ABOVE][ne->type];
                    ne->bundle[ABOVE][!ne->type] = e0->bundle[ABOVE][!ne->type];
                    ne->bstate[ABOVE] = BUNDLE_HEAD;
                    e0->bundle[ABOVE][CLIP] = 0;
                    e0->bundle[ABOVE][SUBJ] = 0;
                    e0->bstate[ABOVE] = BUNDLE_TAIL;
                }
                e0 = ne;
            }
        }

        int horiz[2] = {NH, NH};
        OutPoly* cf = nullptr;
        double px = -1.7976931348623157e308;
        bool failed = false;

        for (Edge* edge = m_aet; edge && !failed; edge = edge->next) {
            int exists[2];
            exists[CLIP] = edge->bundle[ABOVE][CLIP] + (edge->bundle[BELOW][CLIP] << 1);
            exists[SUBJ] = edge->bundle[ABOVE][SUBJ] + (edge->bundle[BELOW][SUBJ] << 1);
            if (!exists[CLIP] && !exists[SUBJ])
                continue;

            edge->bside[CLIP] = parity[CLIP];
            edge->bside[SUBJ] = parity[SUBJ];

            const int hc = horiz[CLIP] != NH, hs = horiz[SUBJ] != NH;
            const int bc = parity[CLIP], bs = parity[SUBJ];
            const int lc = bc ^ edge->bundle[ABOVE][CLIP], ls = bs ^ edge->bundle[ABOVE][SUBJ];
            const int tc = bc ^ hc, ts = bs ^ hs;
            const int tlc = tc ^ edge->bundle[BELOW][CLIP], tls = ts ^ edge->bundle[BELOW][SUBJ];
            int contributing = 0, br = 0, bl = 0, tr = 0, tl = 0;
            switch (m_op) {
            case QlGeneralPolygonClip::OpDifference:
            case QlGeneralPolygonClip::OpIntersection:
                contributing = (exists[CLIP] && (parity[SUBJ] || horiz[SUBJ])) ||
                               (exists[SUBJ] && (parity[CLIP] || horiz[CLIP])) ||
                               (exists[CLIP] && exists[SUBJ] && parity[CLIP] == parity[SUBJ]);
                br = bc && bs;
                bl = lc && ls;
                tr = tc && ts;
                tl = tlc && tls;
                break;
            case QlGeneralPolygonClip::OpXor:
                contributing = exists[CLIP] || exists[SUBJ];
                br = bc ^ bs;
                bl = lc ^ ls;
                tr = tc ^ ts;
                tl = tlc ^ tls;
                break;
            default:
                contributing = (exists[CLIP] && (!parity[SUBJ] || horiz[SUBJ])) ||
                               (exists[SUBJ] && (!parity[CLIP] || horiz[CLIP])) ||
                               (exists[CLIP] && exists[SUBJ] && parity[CLIP] == parity[SUBJ]);
                br = bc || bs;
                bl = lc || ls;
                tr = tc || ts;
                tl = tlc || tls;
                break;
            }

            parity[CLIP] ^= edge->bundle[ABOVE][CLIP];
            parity[SUBJ] ^= edge->bundle[ABOVE][SUBJ];
            if (exists[CLIP])
                horiz[CLIP] = NextHState[horiz[CLIP]][((exists[CLIP] - 1) << 1) + parity[CLIP]];
            if (exists[SUBJ])
                horiz[SUBJ] = NextHState[horiz[SUBJ]][((exists[SUBJ] - 1) << 1) + parity[SUBJ]];

            if (!contributing)
                continue;
            const int vclass = tr + (tl << 1) + (br << 2) + (bl << 3);
            const double xb = edge->xb;
            OutPoly* below = edge->outp[BELOW];
            switch (vclass) {
            case EMN:
            case IMN:
                AddLocalMin(edge, xb, yb);
                px = xb;
                cf = edge->outp[ABOVE];
                break;
            case ERI:
                if (!cf) { failed = true; break; }
                if (xb != px) { AddRight(cf, xb, yb); px = xb; }
                edge->outp[ABOVE] = cf;
                cf = nullptr;
                break;
            case ELI:
                if (!below) { failed = true; break; }
                AddLeft(below, xb, yb);
                px = xb;
                cf = below;
                break;
            case EMX:
                if (!cf || !below) { failed = true; break; }
                if (xb != px) { AddLeft(cf, xb, yb); px = xb; }
                MergeRight(cf, below);
                cf = nullptr;
                break;
            case ILI:
                if (!cf) { failed = true; break; }
                if (xb != px) { AddLeft(cf, xb, yb); px = xb; }
                edge->outp[ABOVE] = cf;
                cf = nullptr;
                break;
            case IRI:
                if (!below) { failed = true; break; }
                AddRight(below, xb, yb);
                px = xb;
                cf = below;
                edge->outp[BELOW] = nullptr;
                break;
            case IMX:
                if (!cf || !below) { failed = true; break; }
                if (xb != px) { AddRight(cf, xb, yb); px = xb; }
                MergeLeft(cf, below);
                cf = nullptr;
                edge->outp[BELOW] = nullptr;
                break;
            case IMM:
                if (!cf || !below) { failed = true; break; }
                if (xb != px) { AddRight(cf, xb, yb); px = xb; }
                MergeLeft(cf, below);
                edge->outp[BELOW] = nullptr;
                AddLocalMin(edge, xb, yb);
                cf = edge->outp[ABOVE];
                break;
            case EMM:
                if (!cf || !below) { failed = true; break; }
                if (xb != px) { AddLeft(cf, xb, yb); px = xb; }
                MergeRight(cf, below);
                edge->outp[BELOW] = nullptr;
                AddLocalMin(edge, xb, yb);
                cf = edge->outp[ABOVE];
                break;
            case LED:
                if (!below) { failed = true; break; }
                if (EQ(edge->bot.y, yb))
                    AddLeft(below, xb, yb);
                edge->outp[ABOVE] = below;
                px = xb;
                break;
            case RED:
                if (!below) { failed = true; break; }
                if (EQ(edge->bot.y, yb))
                    AddRight(below, xb, yb);
                edge->outp[ABOVE] = below;
                px = xb;
                break;
            default:
                break;
            }
        }
        if (failed)
            return false;

        // Edges ending at this boundary leave the table; the others get xt.
        for (Edge* edge = m_aet; edge; edge = edge->next) {
            if (EQ(edge->top.y, yb)) {
                Edge* pe = edge->prev;
                Edge* ne = edge->next;
                if (pe)
                    pe->next = ne;
                else
                    m_aet = ne;
                if (ne)
                    ne->prev = pe;
                if (edge->bstate[BELOW] == BUNDLE_HEAD && pe && pe->bstate[BELOW] == BUNDLE_TAIL) {
                    pe->outp[BELOW] = edge->outp[BELOW];
                    pe->bstate[BELOW] = UNBUNDLED;
                    if (pe->prev && pe->prev->bstate[BELOW] == BUNDLE_TAIL)
                        pe->bstate[BELOW] = BUNDLE_HEAD;
                }
            } else if (EQ(edge->top.y, yt)) {
                edge->xt = edge->top.x;
            } else {
                edge->xt = edge->bot.x + edge->dx * (yt - edge->bot.y);
            }
        }

        if (scanbeam >= entries)
            break;

        // Scanbeam interior: crossings in ascending y.
        BuildIntersectionTable(dy);
        for (const Crossing& ix : m_it) {
            Edge* a = ix.ie[0];
            Edge* b = ix.ie[1];
            if ((a->bundle[ABOVE][CLIP] || a->bundle[ABOVE][SUBJ]) &&
                (b->bundle[ABOVE][CLIP] || b->bundle[ABOVE][SUBJ])) {
                OutPoly* p = a->outp[ABOVE];
                OutPoly* q = b->outp[ABOVE];
                const double x = ix.point.x;
                const double y = ix.point.y + yb;
                int in[2];
                for (int t = 0; t < 2; ++t)
                    in[t] = (a->bundle[ABOVE][t] && !a->bside[t]) || (b->bundle[ABOVE][t] && b->bside[t]) ||
                            (!a->bundle[ABOVE][t] && !b->bundle[ABOVE][t] && a->bside[t] && b->bside[t]);
                const int trc = in[CLIP], trs = in[SUBJ];
                const int tlc = trc ^ b->bundle[ABOVE][CLIP], tls = trs ^ b->bundle[ABOVE][SUBJ];
                const int brc = trc ^ a->bundle[ABOVE][CLIP], brs = trs ^ a->bundle[ABOVE][SUBJ];
                const int blc = tlc ^ a->bundle[ABOVE][CLIP], bls = tls ^ a->bundle[ABOVE][SUBJ];
                int tr, tl, br, bl;
                switch (m_op) {
                case QlGeneralPolygonClip::OpDifference:
                case QlGeneralPolygonClip::OpIntersection:
                    tr = trc && trs; tl = tlc && tls; br = brc && brs; bl = blc && bls;
                    break;
                case QlGeneralPolygonClip::OpXor:
                    tr = trc ^ trs; tl = tlc ^ tls; br = brc ^ brs; bl = blc ^ bls;
                    break;
                default:
                    tr = trc || trs; tl = tlc || tls; br = brc || brs; bl = blc || bls;
                    break;
                }
                switch (tr + (tl << 1) + (br << 2) + (bl << 3)) {
                case EMN:
                case IMN:
                    AddLocalMin(a, x, y);
                    b->outp[ABOVE] = a->outp[ABOVE];
                    break;
                case ERI:
                    if (p) { AddRight(p, x, y); b->outp[ABOVE] = p; a->outp[ABOVE] = nullptr; }
                    break;
                case ELI:
                    if (q) { AddLeft(q, x, y); a->outp[ABOVE] = q; b->outp[ABOVE] = nullptr; }
                    break;
                case EMX:
                    if (p && q) { AddLeft(p, x, y); MergeRight(p, q); a->outp[ABOVE] = nullptr; b->outp[ABOVE] = nullptr; }
                    break;
                case ILI:
                    if (p) { AddLeft(p, x, y); b->outp[ABOVE] = p; a->outp[ABOVE] = nullptr; }
                    break;
                case IRI:
                    if (q) { AddRight(q, x, y); a->outp[ABOVE] = q; b->outp[ABOVE] = nullptr; }
                    break;
                case IMX:
                    if (p && q) { AddRight(p, x, y); MergeLeft(p, q); a->outp[ABOVE] = nullptr; b->outp[ABOVE] = nullptr; }
                    break;
                case IMM:
                    if (p && q) {
                        AddRight(p, x, y);
                        MergeLeft(p, q);
                        AddLocalMin(a, x, y);
                        b->outp[ABOVE] = a->outp[ABOVE];
                    }
                    break;
                case EMM:
                    if (p && q) {
                        AddLeft(p, x, y);
                        MergeRight(p, q);
                        AddLocalMin(a, x, y);
                        b->outp[ABOVE] = a->outp[ABOVE];
                    }
                    break;
                default:
                    break;
                }
            }

            // The crossing exchanges the bundle sides and the places of the two bundles.
            if (a->bundle[ABOVE][CLIP]) b->bside[CLIP] = !b->bside[CLIP];
            if (b->bundle[ABOVE][CLIP]) a->bside[CLIP] = !a->bside[CLIP];
            if (a->bundle[ABOVE][SUBJ]) b->bside[SUBJ] = !b->bside[SUBJ];
            if (b->bundle[ABOVE][SUBJ]) a->bside[SUBJ] = !a->bside[SUBJ];

            Edge* pe = a->prev;
            Edge* ne = b->next;
            if (!a->next)
                continue;   // not neighbours: inconsistent order, leave the table alone
            if (ne)
                ne->prev = a;
            if (a->bstate[ABOVE] == BUNDLE_HEAD) {
                while (pe) {
                    pe = pe->prev;
                    if (!pe || pe->bstate[ABOVE] != BUNDLE_TAIL)
                        break;
                }
            }
            if (!pe) {
                m_aet->prev = b;
                b->next = m_aet;
                m_aet = a->next;
            } else {
                pe->next->prev = b;
                b->next = pe->next;
                pe->next = a->next;
            }
            a->next->prev = pe;
            b->next->prev = b;
            a->next = ne;
        }

        // Prepare the next beam: edges ending at yt give way to their successors.
        Edge* ne = nullptr;
        for (Edge* edge = m_aet; edge; edge = ne) {
            ne = edge->next;
            Edge* succ = edge->succ;
            if (EQ(edge->top.y, yt) && succ) {
                succ->outp[BELOW] = edge->outp[ABOVE];
                succ->bstate[BELOW] = edge->bstate[ABOVE];
                succ->bundle[BELOW][CLIP] = edge->bundle[ABOVE][CLIP];
                succ->bundle[BELOW][SUBJ] = edge->bundle[ABOVE][SUBJ];
                Edge* pe = edge->prev;
                if (pe)
                    pe->next = succ;
                else
                    m_aet = succ;
                if (ne)
                    ne->prev = succ;
                succ->prev = pe;
                succ->next = ne;
            } else {
                edge->outp[BELOW] = edge->outp[ABOVE];
                edge->bstate[BELOW] = edge->bstate[ABOVE];
                edge->bundle[BELOW][CLIP] = edge->bundle[ABOVE][CLIP];
                edge->bundle[BELOW][SUBJ] = edge->bundle[ABOVE][SUBJ];
                edge->xb = edge->xt;
            }
            edge->outp[ABOVE] = nullptr;
        }
    }

    WriteResult(result);
    return true;
}

void ClipRun::WriteResult(Taggpc_polygon* result)
{
    int contours = 0;
    for (OutPoly* p = m_outPoly; p; p = p->next) {
        p->active = 0;
        if (Root(p) != p)
            continue;
        int nv = 0;
        for (Vertex* v = p->v[LEFT]; v; v = v->next)
            ++nv;
        if (nv > 2) {
            p->active = nv;
            ++contours;
        }
    }
    if (contours == 0)
        return;
    result->contourCount = contours;
    result->holeFlags = new int[contours];
    result->contours = new gpc_list[contours];
    int c = 0;
    for (OutPoly* p = m_outPoly; p; p = p->next) {
        if (!p->active)
            continue;
        gpc_list& out = result->contours[c];
        result->holeFlags[c] = p->hole;
        out.vertexCount = p->active;
        out.vertices = new QlPoint2D[p->active];
        int i = p->active - 1;
        for (Vertex* v = p->v[LEFT]; v; v = v->next, --i)
            out.vertices[i] = QlPoint2D(v->x, v->y);
        ++c;
    }
}

std::vector<BBox> ContourBoxes(const Taggpc_polygon* p)
{
    std::vector<BBox> boxes(p->contourCount);
    for (int c = 0; c < p->contourCount; ++c) {
        BBox& b = boxes[c];
        b.xmin = b.ymin = 1.7976931348623157e308;
        b.xmax = b.ymax = -1.7976931348623157e308;
        const gpc_list& ct = p->contours[c];
        for (int i = 0; i < ct.vertexCount; ++i) {
            const QlPoint2D& v = ct.vertices[i];
            b.xmin = std::min(b.xmin, v.x);
            b.xmax = std::max(b.xmax, v.x);
            b.ymin = std::min(b.ymin, v.y);
            b.ymax = std::max(b.ymax, v.y);
        }
    }
    return boxes;
}

// Contours whose boxes overlap nothing on the other side are left out of the run.
void MinimaxTest(Taggpc_polygon* subj, Taggpc_polygon* clip, int op)
{
    const std::vector<BBox> sb = ContourBoxes(subj);
    const std::vector<BBox> cb = ContourBoxes(clip);
    auto overlap = [](const BBox& s, const BBox& c) {
        return !(s.xmax < c.xmin || s.xmin > c.xmax) && !(s.ymax < c.ymin || s.ymin > c.ymax);
    };
    std::vector<char> subjUsed(sb.size(), 0);
    for (size_t c = 0; c < cb.size(); ++c) {
        bool any = false;
        for (size_t s = 0; s < sb.size(); ++s)
            if (overlap(sb[s], cb[c])) {
                any = true;
                subjUsed[s] = 1;
            }
        if (!any)
            clip->contours[c].vertexCount = -clip->contours[c].vertexCount;
    }
    if (op == QlGeneralPolygonClip::OpIntersection)
        for (size_t s = 0; s < sb.size(); ++s)
            if (!subjUsed[s])
                subj->contours[s].vertexCount = -subj->contours[s].vertexCount;
}

void SetEmpty(Taggpc_polygon* p)
{
    p->contourCount = 0;
    p->holeFlags = nullptr;
    p->contours = nullptr;
}

// A polygon usable as clipper input: contours with vertex arrays where counted.
bool IsUsable(const Taggpc_polygon* p)
{
    if (p->contourCount < 0 || (p->contourCount > 0 && !p->contours))
        return false;
    for (int c = 0; c < p->contourCount; ++c)
        if (p->contours[c].vertexCount != 0 && !p->contours[c].vertices)
            return false;
    return true;
}

} // namespace

QlGeneralPolygonClip::~QlGeneralPolygonClip() = default;

void QlGeneralPolygonClip::Vn_To_Gpc(QlPoint2D* points, int* partCounts, int partCount, Taggpc_polygon* polygon)
{
    if (!points || !partCounts || partCount <= 0 || !polygon)
        return;
    polygon->contourCount = partCount;
    polygon->holeFlags = nullptr;
    polygon->contours = new gpc_list[partCount];
    QlPoint2D* at = points;
    for (int c = 0; c < partCount; ++c) {
        const int n = std::max(partCounts[c], 0);
        polygon->contours[c].vertexCount = n;
        polygon->contours[c].vertices = at;
        at += n;
    }
}

void QlGeneralPolygonClip::gpc_read_polygon(const QlPoint2D* points, const int* partCounts, int partCount,
                                            Taggpc_polygon* polygon)
{
    if (!points || !partCounts || partCount <= 0 || !polygon)
        return;
    polygon->contourCount = partCount;
    polygon->holeFlags = nullptr;
    polygon->contours = new gpc_list[partCount];
    const QlPoint2D* at = points;
    for (int c = 0; c < partCount; ++c) {
        const int n = std::max(partCounts[c], 0);
        gpc_list& ct = polygon->contours[c];
        ct.vertexCount = n;
        ct.vertices = n > 0 ? new QlPoint2D[n] : nullptr;
        std::copy(at, at + n, ct.vertices);
        at += n;
    }
}

void QlGeneralPolygonClip::gpc_polygon_clip(int op, Taggpc_polygon* subject, Taggpc_polygon* clip,
                                            Taggpc_polygon* result)
{
    if (!subject || !clip || !result)
        return;
    if (op < OpDifference || op > OpXor || !IsUsable(subject) || !IsUsable(clip)) {
        QL_LOG(LogWarning, InconsistentInputId);
        SetEmpty(result);
        return;
    }
    if ((subject->contourCount == 0 && clip->contourCount == 0) ||
        (subject->contourCount == 0 && (op == OpIntersection || op == OpDifference)) ||
        (clip->contourCount == 0 && op == OpIntersection)) {
        SetEmpty(result);
        return;
    }
    if ((op == OpIntersection || op == OpDifference) && subject->contourCount > 0 && clip->contourCount > 0)
        MinimaxTest(subject, clip, op);

    // The run copies the input vertices, so an input that is also the result
    // record is released once it is over.
    Taggpc_polygon out;
    bool ok;
    {
        ClipRun run(op);
        ok = run.Run(subject, clip, &out);
    }
    if (subject == result)
        gpc_free_polygon(subject);
    if (clip == result)
        gpc_free_polygon(clip);
    if (!ok) {
        gpc_free_polygon(&out);
        QL_LOG(LogWarning, InconsistentInputId);
        SetEmpty(result);
        return;
    }
    *result = out;
}

void QlGeneralPolygonClip::Gpc_to_Vn(QlPoint2D** points, int** partCounts, int& partCount, Taggpc_polygon* polygon)
{
    if (!points || !partCounts || !polygon)
        return;
    const int n = polygon->contours ? polygon->contourCount : 0;
    partCount = n;
    int total = 0;
    for (int c = 0; c < n; ++c)
        total += std::abs(polygon->contours[c].vertexCount) + 1;
    *partCounts = n > 0 ? new int[n] : nullptr;
    *points = total > 0 ? new QlPoint2D[total] : nullptr;
    QlPoint2D* at = *points;
    for (int c = 0; c < n; ++c) {
        gpc_list& ct = polygon->contours[c];
        const int nv = std::abs(ct.vertexCount);
        (*partCounts)[c] = nv + 1;
        if (nv > 0 && ct.vertices) {
            std::copy(ct.vertices, ct.vertices + nv, at);
            at[nv] = ct.vertices[0];
        }
        at += nv + 1;
        delete[] ct.vertices;
    }
    delete[] polygon->contours;
    polygon->contours = nullptr;
    polygon->contourCount = 0;
}

void QlGeneralPolygonClip::gpc_free_polygon(Taggpc_polygon* polygon)
{
    if (!polygon)
        return;
    if (polygon->contours)
        for (int c = 0; c < polygon->contourCount; ++c)
            delete[] polygon->contours[c].vertices;
    delete[] polygon->holeFlags;
    delete[] polygon->contours;
    SetEmpty(polygon);
}

void QlGeneralPolygonClip::gpc_add_contour(Taggpc_polygon* polygon, const gpc_list* contour, int hole)
{
    if (!polygon || !contour || contour->vertexCount < 0 || (contour->vertexCount > 0 && !contour->vertices))
        return;
    const int n = polygon->contourCount;
    int* holes = new int[n + 1];
    gpc_list* contours = new gpc_list[n + 1];
    for (int c = 0; c < n; ++c) {
        holes[c] = polygon->holeFlags ? polygon->holeFlags[c] : 0;
        contours[c] = polygon->contours[c];
    }
    holes[n] = hole;
    contours[n].vertexCount = contour->vertexCount;
    contours[n].vertices = contour->vertexCount > 0 ? new QlPoint2D[contour->vertexCount] : nullptr;
    std::copy(contour->vertices, contour->vertices + contour->vertexCount, contours[n].vertices);
    delete[] polygon->holeFlags;
    delete[] polygon->contours;
    polygon->holeFlags = holes;
    polygon->contours = contours;
    polygon->contourCount = n + 1;
}

int QlGeneralPolygonClip::gpc_count_vertices(const Taggpc_polygon* polygon)
{
    int total = 0;
    if (polygon && polygon->contours)
        for (int c = 0; c < polygon->contourCount; ++c)
            total += std::abs(polygon->contours[c].vertexCount);
    return total;
}

void QlGeneralPolygonClip::gpc_free_tristrip(gpc_tristrip* tristrip)
{
    if (!tristrip)
        return;
    if (tristrip->strips)
        for (int s = 0; s < tristrip->stripCount; ++s)
            delete[] tristrip->strips[s].vertices;
    delete[] tristrip->strips;
    tristrip->strips = nullptr;
    tristrip->stripCount = 0;
}

} // namespace Qel
