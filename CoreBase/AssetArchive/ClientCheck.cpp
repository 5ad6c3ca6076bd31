#include "CoreBase/AssetArchive/ClientCheck.h"

#include <cinttypes>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Foundation/PathMng.h"
#include "CoreBase/Foundation/ProgressLine.h"
#include "Platform/System/OutsideText.h"
#include "Platform/System/Path.h"

namespace AssetArchive {

namespace {

// What a repair would fetch for one entry, and why.
struct SFinding {
  const SAssetFileInfo* Entry = nullptr;
  const char* Why = "";
  int64_t InstalledSize = -1;  // shown only when the size is the fault
};

std::vector<SFinding> Findings(const CFileList& list, const std::vector<SInstalledFault>& faults) {
  std::vector<SFinding> findings;
  for (const SInstalledFault& fault : faults) {
    findings.push_back({&list.Entry(fault.Index), InstalledFaultText(fault.Fault),
                        fault.Fault == EInstalledFault::WrongSize ? fault.InstalledSize : -1});
  }
  // The update pass that runs before a repair fetches these.
  for (size_t i = 0; i < list.FirstPackageEnd(); ++i) {
    if (list.UpdatePassWants(list.Entry(i))) findings.push_back({&list.Entry(i), "not current", -1});
  }
  return findings;
}

// The files below the root that this publication does not hold: one that an
// earlier publication installed and this one dropped, or the game's own
// (settings, logs). An update leaves them as they are - it removes nothing
// it was not told of - so the check names them apart from what a repair
// fetches. Empty when the folder cannot be listed.
std::vector<std::string> FilesNotInPublication(const CFileList& list, const std::string& root) {
  std::vector<std::string> files;
  if (!Platform::ListFilesBelow(root, files)) return {};
  std::set<std::string> held;
  for (const SAssetFileInfo& e : list.Files()) held.insert(EntryFileKey(e.Name));
  std::vector<std::string> extra;
  for (const std::string& file : files) {
    const std::string key = EntryFileKey(file);
    if (held.count(key) == 0 && ReservedEntryName(key) == nullptr) extra.push_back(file);
  }
  std::sort(extra.begin(), extra.end());
  return extra;
}

void PrintFinding(FILE* out, const SFinding& f) {
  std::string installed;
  if (f.InstalledSize >= 0) installed = " (installed " + std::to_string(f.InstalledSize) + ")";
  std::fprintf(out, "%-11s %s  %" PRIu64 " bytes%s, fetch %" PRIu64 " bytes\n", f.Why,
               Platform::EscapeOutsideText(f.Entry->Name).c_str(),
               f.Entry->FileSize, installed.c_str(), f.Entry->PackedSize);
}

bool ListIsDamaged(const CFileList& list) {
  static const SArchiveHeader zero{};
  return std::memcmp(&list.Header(), &zero, sizeof zero) == 0;
}

}  // namespace

EClientCheck RunClientCheck(CAssetArchiveManager& manager, bool terminal, const char* program, FILE* out) {
  const std::string& root = manager.RootPath();
  if (std::string why; !manager.ClientPaths().OpenTree(why)) {
    ASSET_REPORT_ERROR(manager, "The client cannot be checked: %s", why.c_str());
    return CLIENT_CHECK_NO_LIST;
  }
  if (!manager.ReadAidlt()) {
    ASSET_REPORT_ERROR(manager, "%s has no file list (%s): install the client before checking it",
                       Platform::ToNativePath(root).c_str(), kAidltName);
    return CLIENT_CHECK_NO_LIST;
  }
  const CFileList& list = manager.List();
  if (ListIsDamaged(list)) return CLIENT_CHECK_NO_LIST;  // reported as it was read
  const Platform::ClientTree& tree = manager.ClientPaths().Tree();
  CProgressLine line(terminal);
  SProgressFigures figures;
  const std::vector<SInstalledFault> faults = CheckInstalledFiles(list, tree, [&](const SCheckProgress& p) {
    figures = {p.DoneBytes, p.TotalBytes, p.DoneFiles, p.TotalFiles};
    std::fputs(line.Update("check", figures).c_str(), out);
    std::fflush(out);
  });
  std::fputs(line.Finish("check", figures).c_str(), out);
  const std::vector<SFinding> findings = Findings(list, faults);
  uint64_t fetch = 0;
  for (const SFinding& f : findings) {
    PrintFinding(out, f);
    fetch += f.Entry->PackedSize;
  }
  const std::vector<std::string> extra = FilesNotInPublication(list, root);
  for (const std::string& file : extra) {
    std::fprintf(out, "not in this publication  %s  %" PRId64 " bytes, left as it is\n",
                 Platform::EscapeOutsideText(Platform::ToNativePath(file)).c_str(), Platform::FileSize(root + file));
  }
  const std::string checked = std::to_string(figures.TotalFiles) + (figures.TotalFiles == 1 ? " file (" : " files (") +
                              CProgressLine::FormatBytes(figures.TotalBytes) + ")";
  if (findings.empty()) {
    std::fprintf(out, "%s: checked %s: the client is whole\n", program, checked.c_str());
  } else {
    std::fprintf(out, "%s: checked %s: %zu %s to repair; a repair would fetch %s (%llu bytes)\n", program,
                 checked.c_str(), findings.size(), findings.size() == 1 ? "file" : "files",
                 CProgressLine::FormatBytes(fetch).c_str(), static_cast<unsigned long long>(fetch));
  }
  std::fflush(out);
  return findings.empty() ? CLIENT_CHECK_WHOLE : CLIENT_CHECK_FAULTS;
}

}  // namespace AssetArchive
