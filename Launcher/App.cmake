# The launcher program: the application object, the main dialog and console
# mode, on the widget kit. Needs the window layers.
if(VANTOR_BUILD_GUI)
  set(_app AppIcon ConsoleView LauncherOptions LauncherWebDialogs MainDialogLayout NorvaneLauncherApp NorvaneLauncherDlg
    NorvaneLauncherStart)
  list(TRANSFORM _app PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM _app APPEND .cpp)
  vantor_library(launcher_app
    SOURCES ${_app}
    DEPS launcher_core launcher_dx assetarchive ui platform_hall_abi net)

  vantor_program(VantorLauncher ${CMAKE_CURRENT_SOURCE_DIR}/LauncherMain.cpp INSTALL)
  target_link_libraries(VantorLauncher PRIVATE launcher_app)
endif()
