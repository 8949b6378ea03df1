// KdbFileSwap: the disk steps that replace a file database's pair by a
// compacted copy, and the only place the provider renames, links, syncs and
// deletes disk files itself.
//
// The copy is built beside the pair under a unique stem ("<title>~compact-
// XXXXXX") and synced. The marker "<title>~swap" (written to a temporary
// name, synced and renamed into place, so it is whole or missing) names the
// copy and the stem that keeps the old files ("<title>~old-XXXXXX"). With the
// marker in place the swap only goes forward: each of ".kdb" and ".kdd" is
// linked to its old name and the copy renamed over it; then the marker goes
// and the old files are deleted last. Open finishes a swap whose marker it
// finds; without a marker it deletes what an unfinished compaction left.
#pragma once

#include "Base/QlString.h"

namespace Qel {

class KdbFileSwap {
public:
    enum Operation { OpWrite = 0, OpSync = 1, OpLink = 2, OpRename = 3, OpDelete = 4 };
    // Called before every step; false makes the step fail as the disk would.
    using Hook = bool (*)(Operation operation, const char* path);
    static void SetHook(Hook hook);

    enum State { NoSwap = 0, Finished = 1, Failed = 2 };

    // stem is the pair's path without its extension. A fresh copy stem whose
    // ".kdb" is reserved (created empty, exclusively) and the old stem of the
    // same number; false when none could be had.
    static bool ReserveCopy(const QlString& stem, QlString& copyStem, QlString& oldStem);
    // Deletes the files of a copy stem (".kdb", ".kdd" and its journal).
    static void RemoveFiles(const QlString& copyStem);
    static bool SyncFile(const QlString& path);
    static bool SyncFolderOf(const QlString& path);
    static bool Exists(const QlString& path);

    // Moves any journal of the pair aside, writes the marker and syncs it;
    // false (nothing swapped, no marker) on any failure.
    static bool Begin(const QlString& stem, const QlString& copyStem, const QlString& oldStem);
    static bool HasMarker(const QlString& stem);
    // Finishes a swap whose marker is present (NoSwap without one).
    static State Finish(const QlString& stem);
    // Without a marker: deletes the copies and old files an unfinished
    // compaction left beside the pair.
    static void RemoveLeftovers(const QlString& stem);

private:
    static bool Allows(Operation operation, const QlString& path);
    static bool Link(const QlString& from, const QlString& to);
    static bool Rename(const QlString& from, const QlString& to);
    static bool Delete(const QlString& path);
    static bool ReadMarker(const QlString& stem, QlString& copyStem, QlString& oldStem);
};

}  // namespace Qel
