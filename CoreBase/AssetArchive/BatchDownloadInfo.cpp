/*
 * Hands a batch's counters and result to the callbacks, if set; Finished is already true when the
 * finished callback runs.
 */
#include "CoreBase/AssetArchive/BatchDownloadInfo.h"

namespace AssetArchive {

void BatchDownloadInfo::OnProgress() {
  if (ProgressCallback) ProgressCallback(DoneBytes, TotalBytes, CurrentFile, CurrentFileBytes);
}

void BatchDownloadInfo::OnFinished(bool success) {
  Finished = true;
  if (FinishedCallback) FinishedCallback(success);
}

}  // namespace AssetArchive
