# What `cmake --install` puts on a Linux desktop besides the program: the launcher entry (which also offers the
# program for mailto: links) and the icon at the hicolor theme's sizes, drawn from the brand icon at build time.
include(GNUInstallDirs)

set(QUORVEL_LAUNCHER_ICON_SIZES 16 32 48 64 128 256)
set(QUORVEL_LAUNCHER_ICON_SOURCE ${PROJECT_SOURCE_DIR}/assets/icon/app_icon_dark.png)
set(QUORVEL_LAUNCHER_ICON_DIR ${CMAKE_BINARY_DIR}/launcher-icons)

add_executable(quorvel-launcher-icons ${PROJECT_SOURCE_DIR}/assets/generator/render_launcher_icons.cpp)
target_link_libraries(quorvel-launcher-icons PRIVATE Qt6::Gui)
quorvel_warnings(quorvel-launcher-icons)

set(launcher_icons)
foreach(side ${QUORVEL_LAUNCHER_ICON_SIZES})
  list(APPEND launcher_icons ${QUORVEL_LAUNCHER_ICON_DIR}/hicolor/${side}x${side}/apps/quorvel.png)
endforeach()
add_custom_command(OUTPUT ${launcher_icons}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:quorvel-launcher-icons> ${QUORVEL_LAUNCHER_ICON_SOURCE} ${QUORVEL_LAUNCHER_ICON_DIR}
  DEPENDS quorvel-launcher-icons ${QUORVEL_LAUNCHER_ICON_SOURCE}
  COMMENT "Drawing the launcher icons"
  VERBATIM)
add_custom_target(quorvel_launcher_icons ALL DEPENDS ${launcher_icons})
# The same pictures are the window icon, under :/quorvel/hicolor/...
qt_add_resources(quorvel_ui quorvel_window_icons
  PREFIX /quorvel
  BASE ${QUORVEL_LAUNCHER_ICON_DIR}
  FILES ${launcher_icons})

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/launcher/quorvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${QUORVEL_LAUNCHER_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
