find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
# tools/setup.sh unpacks Valijson's package there, without the many libraries that the package depends on.
find_package(valijson REQUIRED HINTS "${PROJECT_SOURCE_DIR}/build/valijson/usr")

if(CMAKE_CROSSCOMPILING)
  find_package(LibXml2 2.9.14 REQUIRED CONFIG ONLY_CMAKE_FIND_ROOT_PATH)

  # The native include directory would hide MinGW's C library, so the cross compiler gets links to the two
  # header-only libraries instead.
  set(links "${PROJECT_BINARY_DIR}/header-links")
  file(MAKE_DIRECTORY "${links}")
  function(link_headers target folder)
    get_target_property(native ${target} INTERFACE_INCLUDE_DIRECTORIES)
    list(GET native 0 native)
    file(CREATE_LINK "${native}/${folder}" "${links}/${folder}" SYMBOLIC)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${links}")
  endfunction()
  link_headers(nlohmann_json::nlohmann_json nlohmann)
  link_headers(valijson valijson)
else()
  find_package(LibXml2 2.9.14 REQUIRED)
endif()

# Without this, Valijson aborts the process on a schema error.
target_compile_definitions(valijson INTERFACE VALIJSON_USE_EXCEPTIONS=1)

if(TORVIK_BUILD_TESTS)
  # Built from source, so that it gets each build's compiler and sanitizer.
  find_path(GOOGLETEST_SOURCES googletest/src/gtest-all.cc PATHS /usr/src/googletest NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(googletest STATIC EXCLUDE_FROM_ALL "${GOOGLETEST_SOURCES}/googletest/src/gtest-all.cc"
                                                 "${GOOGLETEST_SOURCES}/googlemock/src/gmock-all.cc"
                                                 "${GOOGLETEST_SOURCES}/googlemock/src/gmock_main.cc")
  foreach(part googletest googlemock)
    target_include_directories(googletest SYSTEM PUBLIC "${GOOGLETEST_SOURCES}/${part}/include"
                                                 PRIVATE "${GOOGLETEST_SOURCES}/${part}")
  endforeach()
  target_compile_options(googletest PRIVATE -O0)
  target_link_libraries(googletest PUBLIC Threads::Threads)
  include(GoogleTest)
endif()
