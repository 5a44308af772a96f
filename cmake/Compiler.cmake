set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")

set(TORVIK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wformat=2
                    -Wno-format-nonliteral -Wno-format-zero-length -Wno-missing-field-initializers -Werror)

# Trace calls carry __FILE__; the build machine's folders stay out of the binaries.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")

if(TORVIK_SANITIZERS)
  add_compile_options(-g1 -fno-omit-frame-pointer -fsanitize=${TORVIK_SANITIZERS} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TORVIK_SANITIZERS})
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(WIN32)
  add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
  add_compile_options(-Wa,-mbig-obj)
  add_link_options(-static)
endif()
