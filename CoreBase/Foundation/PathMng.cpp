#include "CoreBase/Foundation/PathMng.h"

#include "Platform/System/Path.h"

namespace {

// The separator a path already uses, else the platform's: a root given as
// "emptydir" reads "emptydir/" in texts on this platform, and one written
// the Windows way keeps its '\'.
char SeparatorOf(std::string_view path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string_view::npos ? Platform::NativeSeparator() : path[at];
}

// PathAppend onto `base`: one separator between the parts.
std::string JoinPath(std::string base, std::string_view more) {
  if (base.empty()) return std::string(more);
  while (!more.empty() && Platform::IsSeparator(more.front())) more.remove_prefix(1);
  if (!base.empty() && !Platform::IsSeparator(base.back()) && !more.empty()) base += SeparatorOf(base);
  base += more;
  return base;
}

std::string WithTrailingSeparator(std::string path) {
  if (path.empty() || !Platform::IsSeparator(path.back())) path += SeparatorOf(path);
  return path;
}

// Every "./" goes, but not the end of a "../": with '/' as the separator
// (the platform's own) "x/../VantorClient" must keep naming the parent.
void EraseDotSlashes(std::string& s) {
  for (size_t pos = s.find("./"); pos != std::string::npos; pos = s.find("./", pos)) {
    if (pos > 0 && s[pos - 1] == '.') {
      pos += 2;
      continue;
    }
    s.erase(pos, 2);
  }
}

}  // namespace

void CPathMng::Init(const char* root, const char* programDir) {
  if (root == nullptr) return;
  const std::string joined = WithTrailingSeparator(JoinPath({}, root));
  root_ = joined;
  EraseDotSlashes(root_);
  tree_.Close();  // before any thread uses the tree (see the header)
  treeOpen_ = false;
  program_ = programDir != nullptr ? WithTrailingSeparator(JoinPath(joined, programDir))
                                   : WithTrailingSeparator(Platform::GetModuleDir());
  cars_ = root_ + "Cars\\";
  shaders_ = root_ + "Shaders\\";
  texture_ = root_ + "Texture\\";
  cachedTexture_ = root_ + "Cached\\" + "Texture\\";
  cachedData_ = root_ + "Cached\\" + "Data\\";
  cachedMedia_ = root_ + "Cached\\" + "Media\\";
  cached_ = root_ + "Cached\\";
  mesh_ = root_ + "Mesh\\";
  media_ = root_ + "Media\\";
  data_ = root_ + "Data\\";
  excelDataTables_ = root_ + "Data\\ExcelDataTables\\";
  bt_ = root_ + "Data\\BT\\";
  config_ = root_ + "Config\\";
  log_ = root_ + "Log\\";
  dependencies_ = root_ + "Dependencies\\";
  ui_ = root_ + "UI\\";
  user_ = root_ + "User\\";
  screenShots_ = root_ + "ScreenShots\\";
  replay_ = root_ + "Replay\\";
  autoCamera_ = root_ + "Data\\AutoCamera\\";
  profile_ = root_ + "Profile\\";
  localization_ = root_ + "Localization\\";
  xaml_ = data_ + "Xaml\\";
}

bool CPathMng::OpenTree(std::string& error) const {
  std::lock_guard<std::mutex> lock(treeMutex_);
  if (treeOpen_) return true;
  if (root_.empty()) {
    error = "the client folder is not set";
    return false;
  }
  if (!tree_.Open(root_, error)) return false;
  treeOpen_ = true;
  return true;
}

const Platform::ClientTree& CPathMng::Tree() const {
  static const Platform::ClientTree closed;
  if (treeOpen_) return tree_;
  std::string error;
  return OpenTree(error) ? tree_ : closed;
}

bool CPathMng::CheckRootOwner(bool allowOtherOwner, std::string& error) const {
  const std::string owner = Platform::OtherOwnerOf(root_);
  if (owner.empty() || allowOtherOwner) return true;
  std::string folder = Platform::ToNativePath(root_);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  error = "the client folder " + folder + " belongs to " + owner +
          ", not to the user running this program; run as its owner, or give --allow-other-owner to write "
          "into it all the same";
  return false;
}
