# The program's version, written once: the number is the project's VERSION, the label adds the build stamp.
# The generated header is included as "quorvel/core/build_version.h" by every target below the top folder.
set(QUORVEL_BUILD_STAMP "260906" CACHE STRING "Build stamp appended to the version label (v{version}-{stamp})")
set(QUORVEL_VERSION_LABEL "v${PROJECT_VERSION}-${QUORVEL_BUILD_STAMP}")
configure_file(${PROJECT_SOURCE_DIR}/quorvel/core/build_version.h.in
               ${PROJECT_BINARY_DIR}/generated/quorvel/core/build_version.h @ONLY)
include_directories(${PROJECT_BINARY_DIR}/generated)
