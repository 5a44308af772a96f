# torvik_library(name [OBJECT] [FOLDER dir] SOURCES files... [PUBLIC targets...] [PRIVATE targets...])
#
# One library. Its sources and headers are in FOLDER (default: the current one), and that is the only include
# directory it adds, so a header can be included only by targets that link its library.
# OBJECT is for code that a lower library calls but a higher one defines, which the link order would otherwise miss.
function(torvik_library name)
  cmake_parse_arguments(arg "OBJECT" "FOLDER" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}/${arg_FOLDER}" ABSOLUTE)
  list(TRANSFORM arg_SOURCES PREPEND "${folder}/")
  if(arg_OBJECT)
    add_library(${name} OBJECT ${arg_SOURCES})
  else()
    add_library(${name} STATIC ${arg_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC "${folder}")
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  target_compile_options(${name} PRIVATE ${TORVIK_WARNINGS})
endfunction()

# torvik_executable(name SOURCES files... LIBRARIES targets...)
function(torvik_executable name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_compile_options(${name} PRIVATE ${TORVIK_WARNINGS})
endfunction()

# torvik_test(name SOURCES files... LIBRARIES targets...)
#
# A GoogleTest executable. CTest runs every test in a process of its own, which is what lets tests of process-wide
# state start from nothing. LIBRARIES names the side of the system seam too: torvik_simulator or torvik_system_windows.
function(torvik_test name)
  torvik_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE googletest torvik_test_common)
  target_compile_options(${name} PRIVATE -O0)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)
endfunction()
