#pragma once
// The read-only check of an installed client (`vantor-sync --check`,
// `VantorLauncher --console --check`): it digests every file a repair would
// check, with the repair's own code (RepairScan.h), against the local file
// list, and lists what a repair would fetch - missing, wrong size, damaged,
// and first-package entries not yet current - with their sizes and the
// archive bytes a repair would fetch for them.
//
// Nothing is fetched: the list is the local AssetArchive.aidlt (what the
// last update took, verified when the archive is signed), no server is
// asked, and the manager's threads never start. Nothing in the client
// changes: the list is read, the installed files are read, nothing else.
//
// Host's thread only, on a manager that was not started (no Init).
#include <cstdio>

namespace AssetArchive {

class CAssetArchiveManager;

// The outcome of a check.
enum EClientCheck {
  CLIENT_CHECK_WHOLE = 0,   // every checked file is intact and every entry current
  CLIENT_CHECK_FAULTS = 1,  // a repair would fetch something (listed)
  CLIENT_CHECK_NO_LIST = 2  // no local list, or a damaged one: nothing to check against
};

// Runs the check and writes its progress line (in place when `terminal`)
// and its listing to `out`; errors go through the manager's error callback,
// `program` names the teller of the summary line.
EClientCheck RunClientCheck(CAssetArchiveManager& manager, bool terminal, const char* program, FILE* out);

}  // namespace AssetArchive
