# The program's version, written once: the number is the project's VERSION, the label adds the build stamp.
# The generated header is exported by the base library as "quorvel_base/build_version.h".
set(QUORVEL_BUILD_STAMP "260906" CACHE STRING "Build stamp appended to the version label (v{version}-{stamp})")
set(QUORVEL_VERSION_LABEL "v${PROJECT_VERSION}-${QUORVEL_BUILD_STAMP}")
configure_file(${PROJECT_SOURCE_DIR}/quorvel_base/build_version.h.in
               ${PROJECT_BINARY_DIR}/generated/quorvel_base/build_version.h @ONLY)
