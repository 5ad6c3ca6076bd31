#pragma once
// The client path manager: the client root and the fixed table of client
// sub-directories derived from it. Written once on the main thread (Init)
// before the downloader starts its threads; read-only afterwards, no lock.
#include <string>

#include "CoreBase/Foundation/Singleton.h"

class CPathMng : public CSingleton<CPathMng> {
 public:
  CPathMng() = default;
  virtual ~CPathMng() = default;

  // root: the client root ('\' separators); programDir: optional.
  void Init(const char* root, const char* programDir = nullptr);

  const std::string& RootPath() const { return root_; }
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
};
