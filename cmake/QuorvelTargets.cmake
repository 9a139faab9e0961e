# Warnings for the project's own targets. Third-party headers come in as system includes.
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# quorvel_include_roots(target PUBLIC|PRIVATE|INTERFACE folder...): `target` and, unless PRIVATE, whatever links it
# include the given folders of the repository by their full path ("quorvel/client/store/vault.h") and nothing else
# of the repository. Each target gets a folder of its own in the build holding a link to each of its folders, so an
# include of a folder the target does not export (a screen from the client, say) fails to compile.
function(quorvel_include_roots target visibility)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  foreach(folder ${ARGN})
    set(link ${root}/${folder})
    if(NOT IS_SYMLINK ${link})
      get_filename_component(parent ${link} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${visibility} ${root})
endfunction()

# The folder of the current CMakeLists.txt, relative to the repository: a target's own include root.
function(quorvel_current_folder out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# quorvel_library(name [ROOT folder] SOURCES ... LIBS ...): a static library that exports only its own folder (the
# current one unless ROOT names another) as include root; what it includes from elsewhere comes through LIBS.
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "ROOT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_ROOT)
    quorvel_current_folder(ARG_ROOT)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  quorvel_include_roots(${name} PUBLIC ${ARG_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  quorvel_warnings(${name})
endfunction()

# quorvel_executable(name SOURCES ... LIBS ...): a program of the current folder, which includes that folder and
# what its libraries export.
function(quorvel_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  quorvel_current_folder(folder)
  quorvel_include_roots(${name} PRIVATE ${folder})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  quorvel_warnings(${name})
endfunction()

# quorvel_test(name SOURCES ... LIBS ...): one Qt Test executable registered with CTest.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quorvel_test_support ${ARG_LIBS})
  quorvel_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_MEDIA_BACKEND=ffmpeg;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1;QUORVEL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;QUORVEL_MODULE_DIR=${CMAKE_BINARY_DIR}/lib/quorvel")
endfunction()
