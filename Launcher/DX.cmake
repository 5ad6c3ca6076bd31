# The runtime-components installer: download, authentication (digests and
# signatures of the downloader's signature code), extraction through 7-Zip's
# library, and the set-up.
vantor_library(launcher_dx
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DXArchiveExtract.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/DxComponentsInstallHelper.cpp
  DEPS corebase assetarchive platform_system platform_sevenzip platform_dxruntime
  PRIVATE_DEPS net)
