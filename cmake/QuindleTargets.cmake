# Settings every target of our own gets: strict warnings and the Qt definitions that turn
# silent conversions into compile errors.
function(quindle_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER
    QUINDLE_VERSION="${PROJECT_VERSION}")
endfunction()

# A library made of every source in its folder, so that adding a file needs no edit here.
function(quindle_add_library target dir)
  file(GLOB _sources CONFIGURE_DEPENDS
    "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.ui" "${dir}/*.qrc")
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _sources)
    # A layer that has no code yet still links.
    set(_sources "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp")
    file(WRITE "${_sources}" "// no sources yet\n")
  endif()
  add_library(${target} STATIC ${_sources})
  target_include_directories(${target} PUBLIC "${dir}")
  quindle_target_defaults(${target})
endfunction()

# quindle_add_test(Name LIBRARIES a b ...) builds tst_<name>.cpp of the calling folder into one
# executable, registers it with CTest and runs it offscreen.
function(quindle_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBRARIES;SOURCES" ${ARGN})
  string(TOLOWER "${name}" _lower)
  set(_target tst_${_lower})
  add_executable(${_target} tst_${_lower}.cpp ${ARG_SOURCES})
  target_link_libraries(${_target} PRIVATE quindle_test_support Qt6::Test ${ARG_LIBRARIES})
  quindle_target_defaults(${_target})
  add_test(NAME ${name} COMMAND ${_target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Each test keeps its data (a service's social network, a client's default profile) in a
  # folder of its own: tests that run at once share no database, and none writes to the home.
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu;QUINDLE_BUILD_DIR=${CMAKE_BINARY_DIR};QUINDLE_SOURCE_DIR=${CMAKE_SOURCE_DIR};XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data/${name}")
endfunction()

# Adds every sub-folder of the calling folder that has a CMakeLists.txt.
function(quindle_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY "${_child}" AND EXISTS "${_child}/CMakeLists.txt")
      add_subdirectory("${_child}")
    endif()
  endforeach()
endfunction()
