// QlColorset: an ordered list of colour values (red in byte 0) with palette
// builders: ramps, random palettes and the numbered stock schemes.
#pragma once

#include "QlArray.h"
#include "VrBaseApi.h"

namespace Qel {

class QlStream;

// The gradient stock schemes, numbered 0 to 26.
enum tagVN_ENUM_STOCK_GRADIENT_SET_STYLE : int {};

class VRBASE_API QlColorset : public QlArray<unsigned int> {
public:
    QlColorset() = default;
    QlColorset(const QlColorset& other) = default;
    QlColorset& operator=(const QlColorset& other) = default;
    virtual ~QlColorset() = default;

    // Resizes the list; new entries are 0.
    void SetColorSize(int n) { SetSize(n < 0 ? 0 : n); }

    // count colours from start to end (at most 32767), ending with end itself.
    int MakeGradient(int count, unsigned int start, unsigned int end);
    // count colours spread evenly over a ramp through the anchors.
    int MakeGradient(int count, QlColorset& anchors);
    // The anchors with steps[j] colours inserted between anchors j and j + 1;
    // 0 (nothing changed) unless there is one anchor more than steps and no
    // step is negative.
    int MakeGradient(QlColorset& anchors, QlArray<int>& steps);
    // count random colours within the channel ranges (grey: red for all three).
    int MakeRandom(int count, unsigned char redLow, unsigned char redHigh,
                   unsigned char greenLow, unsigned char greenHigh, unsigned char blueLow,
                   unsigned char blueHigh, bool grey);
    // A stock scheme drawn at random.
    int MakeRandom(int count);
    int MakeStockRandom(int count, int style, bool reverse);
    int MakeStockGradient(int count, tagVN_ENUM_STOCK_GRADIENT_SET_STYLE style, bool reverse);

    // The colours as uint32 values with the alpha byte cleared; no count.
    bool Save(QlStream& stream);
    // Reads as many colours as the list holds.
    bool Load(QlStream& stream);

private:
    void Reverse();
};

}  // namespace Qel
