# The self-update sources, added to the client's layers. These lines belong in quorvel/CMakeLists.txt (the service,
# controller and models in quorvel_client's SOURCES, the screen and components in quorvel_ui's); they live here until
# they are moved there.
set(_quorvel ${PROJECT_SOURCE_DIR}/quorvel)
target_sources(quorvel_client PRIVATE
  ${_quorvel}/core/build_version.h.in
  ${_quorvel}/models/app_update_models.h ${_quorvel}/models/app_update_models.cpp
  ${_quorvel}/services/app_update_scripts.h
  ${_quorvel}/services/app_update_service.h ${_quorvel}/services/app_update_service.cpp
  ${_quorvel}/core/app_update_controller.h ${_quorvel}/core/app_update_controller.cpp)
target_sources(quorvel_ui PRIVATE
  ${_quorvel}/components/update_style.h
  ${_quorvel}/components/outlined_button.h ${_quorvel}/components/outlined_button.cpp
  ${_quorvel}/components/update_progress_bar.h ${_quorvel}/components/update_progress_bar.cpp
  ${_quorvel}/components/update_banner.h ${_quorvel}/components/update_banner.cpp
  ${_quorvel}/screens/update_screen.h ${_quorvel}/screens/update_screen.cpp)
unset(_quorvel)
