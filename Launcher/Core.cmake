# The launcher's logic without a window: configuration, channel platforms,
# HTTP requests, reports, server information, the client command line, and
# the run that drives them (LauncherRun*).
set(_core ChannelParams ClientCommandLine HallMessage HttpRequest JsonUtil LauncherConfig
  LauncherRun LauncherRunHall LauncherRunProgress LauncherRunStart
  Reports SecretMask ServerInfo UserInfoRequest
  Channels/Channel360 Channels/ChannelTable Channels/LenovoChannel Channels/QqHallChannel
  Channels/WebLoginChannels)
list(TRANSFORM _core PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
list(TRANSFORM _core APPEND .cpp)
vantor_library(launcher_core
  SOURCES ${_core}
  DEPS corebase assetarchive platform_system launcher_dx platform_hall_abi net PkgConfig::JSONCPP)
