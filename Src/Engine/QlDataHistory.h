// QlDataHistory: undo and redo of edits to vector datasets.
//
// The application groups its edits into events; the history copies the
// records an edit touches into its own store and moves them back and forth
// to undo and redo whole events. A vector dataset that a history recorded
// keeps that history registered (QlDatasetVector::RegisterToDataset) and
// calls OnDatasetDestory from its destructor, after which the history finds
// the dataset no more.
#pragma once

#include "QlEngineType.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlDataHistory {
public:
    QlDataHistory();
    QlDataHistory(const QlDataHistory&) = delete;
    QlDataHistory& operator=(const QlDataHistory&) = delete;
    virtual ~QlDataHistory();

    // The dataset is being destroyed: its records leave the store, so its
    // events can no longer be undone or redone. False when the dataset is
    // null or the history has no store.
    bool OnDatasetDestory(QlDataset* dataset);
};

}  // namespace Qel
