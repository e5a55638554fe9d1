# The Unicode range table of the debug quoting, generated from the build
# machine's ICU (libicu-dev) by a program that always runs on Linux: built
# as a target in a Linux build, and with the host compiler in a cross build.
set(ZUR_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(ZUR_ESCAPE_RANGES ${ZUR_GENERATED_DIR}/protocol/escape_ranges.inc)
set(generator_src ${PROJECT_SOURCE_DIR}/tools/unicode_tables/generate_escape_ranges.cpp)
set(generator_deps ${generator_src} ${PROJECT_SOURCE_DIR}/tools/unicode_tables/escape_rule.h)

if(CMAKE_CROSSCOMPILING)
  find_program(ZUR_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(generator ${PROJECT_BINARY_DIR}/host/generate_escape_ranges)
  add_custom_command(OUTPUT ${generator}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/host
    COMMAND ${ZUR_HOST_CXX} -std=c++17 -O1 ${generator_src} -o ${generator} -licuuc -licudata
    DEPENDS ${generator_deps}
    COMMENT "Building the host Unicode table generator")
else()
  find_package(ICU REQUIRED COMPONENTS uc)
  add_executable(generate_escape_ranges ${generator_src})
  target_link_libraries(generate_escape_ranges PRIVATE ICU::uc)
  set(generator generate_escape_ranges)
endif()

add_custom_command(OUTPUT ${ZUR_ESCAPE_RANGES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZUR_GENERATED_DIR}/protocol
  COMMAND ${generator} ${ZUR_ESCAPE_RANGES}
  DEPENDS ${generator}
  COMMENT "Generating the Unicode escape ranges from ICU")
