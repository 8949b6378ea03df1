// Building and parsing a 10 MB document with QlMarkup, and the same work done
// by libxml2 in the same run.
#include "Base/QlMarkup.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

namespace {

// Both builders loop this many times, and all four benchmarks take their byte count from the size
// of Document(), so the rates of the two libraries share one numerator and can be compared
// directly.
const int kItems = 100000;  // about 10 MB of text

// IntoElem makes the new item the parent of the next two children and OutOfElem steps back to
// root; without that step the following item would nest inside this one. The texts go in raw, with
// & and <, so escaping them is part of the measured work.
void BuildMarkup(Qel::QlMarkup& m)
{
    m.SetDoc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    m.AddElem("root");
    for (int i = 0; i < kItems; ++i) {
        m.AddChildElem("item");
        m.SetChildAttrib("id", i);
        m.IntoElem();
        m.AddChildElem("name", "feature & name number");
        m.AddChildElem("value", "12345.678 <unit> with some descriptive text");
        m.OutOfElem();
    }
}

// Built on the first call and kept for the run. Callers ask for it outside their timing loops, so
// this build counts in no result.
const std::string& Document()
{
    static const std::string doc = [] {
        Qel::QlMarkup m;
        BuildMarkup(m);
        return m.GetDoc();
    }();
    return doc;
}

void BM_QlMarkupBuild(benchmark::State& state)
{
    for (auto _ : state) {
        Qel::QlMarkup m;
        BuildMarkup(m);
        benchmark::DoNotOptimize(m.GetDoc().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}

void BM_LibXml2Build(benchmark::State& state)
{
    for (auto _ : state) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "root");
        xmlDocSetRootElement(doc, root);
        for (int i = 0; i < kItems; ++i) {
            xmlNodePtr item = xmlNewChild(root, nullptr, BAD_CAST "item", nullptr);
            xmlNewProp(item, BAD_CAST "id", BAD_CAST std::to_string(i).c_str());
            // Unlike xmlNewChild, xmlNewTextChild escapes & and < in its content, so it can take
            // the same raw texts as BuildMarkup.
            xmlNewTextChild(item, nullptr, BAD_CAST "name", BAD_CAST "feature & name number");
            xmlNewTextChild(item, nullptr, BAD_CAST "value", BAD_CAST "12345.678 <unit> with some descriptive text");
        }
        xmlChar* text = nullptr;
        int size = 0;
        // The tree is no text yet; dumping it gives the counterpart of GetDoc. The text has to be
        // released with xmlFree, the tree and its nodes go with xmlFreeDoc.
        xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
        benchmark::DoNotOptimize(size);
        xmlFree(text);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}

void BM_QlMarkupParse(benchmark::State& state)
{
    const std::string& doc = Document();
    for (auto _ : state) {
        Qel::QlMarkup m(doc.c_str());
        int n = 0;
        m.FindElem();
        while (m.FindChildElem("item"))
            ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_LibXml2Parse(benchmark::State& state)
{
    const std::string& doc = Document();
    for (auto _ : state) {
        xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "doc.xml", nullptr, XML_PARSE_HUGE);
        int n = 0;
        // Text nodes between the items are children of root too, so only element nodes count.
        for (xmlNodePtr c = xmlDocGetRootElement(d)->children; c; c = c->next)
            n += c->type == XML_ELEMENT_NODE;
        benchmark::DoNotOptimize(n);
        xmlFreeDoc(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

}  // namespace

BENCHMARK(BM_QlMarkupBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QlMarkupParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2Parse)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
