// The provider's message ids and its one way of logging them: at level 400,
// with the text of the id formatted with one argument, from the source file
// that logs.
#pragma once

#include "Base/QlLogFile.h"
#include "Base/QlString.h"

namespace Qel {

enum QlWdbMessage : int {
    WdbMsgCreateFailed = 36800,   // %s: the store's file
    WdbMsgNotOpen = 36801,        // %s: the dataset's name
    WdbMsgDatasetRefused = 36802, // %s: the dataset's name
    WdbMsgStatementFailed = 36803,// %s: the store's error
    WdbMsgQueryFailed = 36804,    // %s: the store's error
    WdbMsgNoSuchRecord = 36805,
    WdbMsgNotEditing = 36806,
    WdbMsgUnknownField = 36807,   // %s: the field's name
    WdbMsgBadGeometry = 36808,
    WdbMsgNoReopen = 36809,
    WdbMsgIndexRefused = 36810    // %s: the kind and leaf parameter
};

}  // namespace Qel

#define QL_WDB_LOG(id, argument)                                    \
    do {                                                            \
        ::Qel::QlString wdbText_;                                   \
        wdbText_.Format(static_cast<unsigned int>(id), (argument)); \
        QL_LOG_TEXT(LogError, (id), wdbText_);                      \
    } while (0)
