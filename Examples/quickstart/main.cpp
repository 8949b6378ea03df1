// A first tour of the library: strings, formatting, splitting, containers.
#include "Base/QlArray.h"
#include "Base/QlContainer.h"
#include "Base/QlDict.h"
#include "Base/QlString.h"

#include <cstdio>

using namespace Qel;

int main()
{
    QlString name("  Road network  ");
    name.TrimLeft().TrimRight();
    std::printf("trimmed:   '%s' (%d bytes)\n", name.Cstr(), name.GetLength());

    QlString line;
    line.Format("%s,%d,%.3f", name.Cstr(), 42, 1.5);
    std::printf("formatted: '%s'\n", line.Cstr());

    QlArray<QlString> parts;
    const int n = line.Split(parts, ",", true);
    std::printf("split into %d parts:", n);
    for (int i = 0; i < n; ++i)
        std::printf(" [%s]", parts[i].Cstr());
    std::printf("\n");
    std::printf("numbers:   %d and %g, hex %s\n", parts[1].ToInt(), parts[2].ToDouble(), QlString::From(255, 16).Cstr());

    QlDict<QlString, int> lengths;
    for (int i = 0; i < n; ++i)
        lengths[parts[i]] = parts[i].GetLength();
    std::printf("ordered:  ");
    for (auto pos = lengths.GetStartPosition(); !lengths.IsEOF(pos);) {
        QlString key;
        int value;
        lengths.GetNextAssoc(pos, key, value);
        std::printf(" %s=%d", key.Cstr(), value);
    }
    std::printf("\n");

    QlContainer<int> ring;
    ring.SetCapacity(3);
    for (int i = 1; i <= 5; ++i)
        ring.Add(i);
    std::printf("ring keeps the newest %d of 5: %d %d %d\n", ring.GetSize(), ring[0], ring[1], ring[2]);
    return 0;
}
