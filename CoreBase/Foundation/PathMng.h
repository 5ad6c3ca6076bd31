#pragma once
// The client path manager: the client root and the fixed table of client
// sub-directories derived from it. Written once on the main thread (Init)
// before the downloader starts its threads; read-only afterwards, no lock.
// The client tree beneath the root is opened by its first use, from any
// thread (under its own lock), and stays open until the next Init.
#include <atomic>
#include <mutex>
#include <string>

#include "CoreBase/Foundation/Singleton.h"
#include "Platform/System/ClientTree.h"

class CPathMng : public CSingleton<CPathMng> {
 public:
  CPathMng() = default;
  virtual ~CPathMng() = default;

  // root: the client root ('\' separators); programDir: optional.
  void Init(const char* root, const char* programDir = nullptr);

  const std::string& RootPath() const { return root_; }
  // The client tree beneath RootPath(), through which every file of the
  // client is opened, renamed, removed and made: opened by the first call
  // once the root exists. While it cannot be opened, the tree given is a
  // closed one, on which every call fails.
  const Platform::ClientTree& Tree() const;
  // Opens the tree now when it is not open; false with the reason (naming
  // the folder) in `error`.
  bool OpenTree(std::string& error) const;
  // A client folder of another user is refused unless `allowOtherOwner`
  // (the programs' --allow-other-owner): that user could plant links or
  // swap folders while this program writes there. False with the reason,
  // naming the owner and the option, in `error`. A folder not made yet is
  // fine: this program makes it.
  bool CheckRootOwner(bool allowOtherOwner, std::string& error) const;
  const std::string& ProgramPath() const { return program_; }
  const std::string& CarsPath() const { return cars_; }
  const std::string& ShadersPath() const { return shaders_; }
  const std::string& TexturePath() const { return texture_; }
  const std::string& CachedTexturePath() const { return cachedTexture_; }
  const std::string& CachedDataPath() const { return cachedData_; }
  const std::string& CachedMediaPath() const { return cachedMedia_; }
  const std::string& CachedPath() const { return cached_; }
  const std::string& MeshPath() const { return mesh_; }
  const std::string& MediaPath() const { return media_; }
  const std::string& DataPath() const { return data_; }
  const std::string& ExcelDataTablesPath() const { return excelDataTables_; }
  const std::string& BTPath() const { return bt_; }
  const std::string& ConfigPath() const { return config_; }
  const std::string& LogPath() const { return log_; }
  const std::string& DependenciesPath() const { return dependencies_; }
  const std::string& UIPath() const { return ui_; }
  const std::string& UserPath() const { return user_; }
  const std::string& ScreenShotsPath() const { return screenShots_; }
  const std::string& ReplayPath() const { return replay_; }
  const std::string& AutoCameraPath() const { return autoCamera_; }
  const std::string& ProfilePath() const { return profile_; }
  const std::string& LocalizationPath() const { return localization_; }
  const std::string& XamlPath() const { return xaml_; }

 private:
  std::string root_, program_, cars_, shaders_, texture_, cachedTexture_, cachedData_,
      cachedMedia_, cached_, mesh_, media_, data_, excelDataTables_, bt_, config_, log_,
      dependencies_, ui_, user_, screenShots_, replay_, autoCamera_, profile_, localization_,
      xaml_;
  mutable std::mutex treeMutex_;  // guards the opening of tree_
  mutable Platform::ClientTree tree_;
  mutable std::atomic<bool> treeOpen_{false};  // set once tree_ is open; tree_ is not written after
};
